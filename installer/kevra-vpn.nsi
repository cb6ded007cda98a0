; The setup program of the Windows client: a per-user install (no administrator prompt) of the
; deployed folder into %LOCALAPPDATA%\Programs\Kevra VPN, with Start-menu and desktop shortcuts,
; an entry in the user's list of installed programs, and an uninstaller.
;
; Built by cmake/PackageWindowsClient.cmake, which passes what changes from build to build in a
; generated header (KEVRA_PACKAGE_SETTINGS):
;   VERSION         the client's version (project(... VERSION) in CMake)
;   STAGE_DIR       the folder to install (the deployed folder, the core library, signed)
;   OUT_FILE        the setup program to write
;   ICON_FILE       the window's icon
;   ESTIMATED_SIZE  the installed size in KiB
;   UNINSTALL_LIST  a header of Delete/RMDir lines for exactly the installed files
;   SIGN_COMMAND    (optional) a command that signs the file %1 in place
;
; Command line: /S silent. The uninstaller: /S silent, /KEEPDATA keeps the user's settings and
; log (the interactive uninstaller offers the same as a choice).

!include "${KEVRA_PACKAGE_SETTINGS}"

Target amd64-unicode
Unicode true
ManifestSupportedOS all
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
SetCompressorDictSize 32

!define PRODUCT "Кевра VPN"
!define PUBLISHER "Kevra"
!define EXE "kevra-vpn.exe"
!define RESTORE_EXE "kevra-proxy-restore.exe"
!define UNINSTALL_EXE "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KevraVPN"
!define INTERNET_SETTINGS "Software\Microsoft\Windows\CurrentVersion\Internet Settings"
!define LOCAL_PROXY "127.0.0.1:10823"
; The client's own folders: settings and log roam, what describes this machine stays local.
!define DATA_SUBDIR "Kevra\KevraVPN"
; How long a running client may take to close: its own limit for switching the proxy off is 10 s.
!define CLOSE_LIMIT_MS 20000
!define CLOSE_LIMIT_S 20

Name "${PRODUCT}"
Caption "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\Kevra VPN"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка ${PRODUCT}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "© ${PUBLISHER}"

!ifdef SIGN_COMMAND
  !finalize '${SIGN_COMMAND}' = 0
  !uninstfinalize '${UNINSTALL_SIGN_COMMAND}' = 0
!endif

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Запустить ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Russian"

; Asks a running client to close the way a user does (WM_CLOSE to its window «Кевра VPN»: it
; disconnects and switches the system proxy off), and waits for its process to end, at most
; CLOSE_LIMIT_MS. A client that does not end: the interactive setup offers to try again; a
; silent one gives up with exit code 2, leaving the old files in place.
!macro CLOSE_RUNNING_CLIENT un
Function ${un}CloseRunningClient
  Push $0
  Push $1
  Push $2
  Push $3
  retry:
  FindWindow $0 "" "${PRODUCT}"
  ${If} $0 <> 0
    DetailPrint "Закрытие ${PRODUCT}…"
    StrCpy $1 0
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1) i'
    ; SYNCHRONIZE: enough to wait for the process.
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r1) p .r2'
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    ${If} $2 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p r2, i ${CLOSE_LIMIT_MS}) i .r3'
      System::Call 'kernel32::CloseHandle(p r2)'
    ${Else}
      ; No handle to wait on: wait for the window to go.
      StrCpy $3 0
      ${Do}
        Sleep 250
        IntOp $3 $3 + 250
        System::Call 'user32::IsWindow(p r0) i .r1'
        ${If} $1 = 0
          ${ExitDo}
        ${EndIf}
      ${LoopUntil} $3 >= ${CLOSE_LIMIT_MS}
      StrCpy $3 0
    ${EndIf}
    FindWindow $0 "" "${PRODUCT}"
    ${If} $3 <> 0
    ${OrIf} $0 <> 0
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "${PRODUCT} не закрылся за ${CLOSE_LIMIT_S} с. Закройте его сами и нажмите «Повтор»." \
        /SD IDCANCEL IDRETRY retry
      SetErrorLevel 2
      Quit
    ${EndIf}
    Goto retry
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_CLIENT ""
!insertmacro CLOSE_RUNNING_CLIENT "un."

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetShellVarContext current
  Call CloseRunningClient
  SetOutPath "$INSTDIR"
  ; The previous version's Qt modules and plugins go: files a new Qt no longer has must not be
  ; loaded beside it. The user's settings and log live elsewhere and stay.
  RMDir /r "$INSTDIR\qml"
  RMDir /r "$INSTDIR\plugins"
  File /r "${STAGE_DIR}\*.*"
  WriteUninstaller "$INSTDIR\${UNINSTALL_EXE}"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALL_EXE}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALL_EXE}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${ESTIMATED_SIZE}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Ярлык на рабочем столе" SecDesktop
  SetShellVarContext current
  CreateShortCut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
SectionEnd

Function .onInit
  SetShellVarContext current
FunctionEnd

; Puts the system proxy back if the client left it pointing at its own local port (a client
; killed while connected). The client's own restore program knows the user's settings recorded
; before the connect; without it, or when it fails, the proxy is switched off.
Function un.RestoreSystemProxy
  Push $0
  Push $1
  StrCpy $0 1
  ${If} ${FileExists} "$INSTDIR\${RESTORE_EXE}"
    ClearErrors
    ExecWait '"$INSTDIR\${RESTORE_EXE}"' $0
    ${If} ${Errors}
      StrCpy $0 1
    ${EndIf}
  ${EndIf}
  ${If} $0 <> 0
  ${AndIf} ${FileExists} "$LOCALAPPDATA\${DATA_SUBDIR}\system-proxy-on"
    ReadRegStr $0 HKCU "${INTERNET_SETTINGS}" "ProxyServer"
    ReadRegDWORD $1 HKCU "${INTERNET_SETTINGS}" "ProxyEnable"
    ${If} $0 == "${LOCAL_PROXY}"
    ${AndIf} $1 = 1
      DetailPrint "Отключение системного прокси ${LOCAL_PROXY}"
      WriteRegDWORD HKCU "${INTERNET_SETTINGS}" "ProxyEnable" 0
      ; Programs that read the settings once learn of the change.
      System::Call 'wininet::InternetSetOptionW(p 0, i 39, p 0, i 0) i'
      System::Call 'wininet::InternetSetOptionW(p 0, i 37, p 0, i 0) i'
    ${EndIf}
    Delete "$LOCALAPPDATA\${DATA_SUBDIR}\system-proxy-on"
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

Section "un.${PRODUCT}" UnSecProgram
  SectionIn RO
  SetShellVarContext current
  Call un.CloseRunningClient
  Call un.RestoreSystemProxy
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  ; Exactly the files the setup program installed, and the core library a user may have put
  ; beside the executable: never a recursive removal of a folder the user may have chosen.
  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\libcore.dll"
  Delete "$INSTDIR\${UNINSTALL_EXE}"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Section "un.Настройки подключения и журнал" UnSecData
  SetShellVarContext current
  RMDir /r "$APPDATA\${DATA_SUBDIR}"
  RMDir "$APPDATA\Kevra"
  RMDir /r "$LOCALAPPDATA\${DATA_SUBDIR}"
  RMDir "$LOCALAPPDATA\Kevra"
SectionEnd

Function un.onInit
  SetShellVarContext current
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/KEEPDATA" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${UnSecData}
  ${EndIf}
FunctionEnd
