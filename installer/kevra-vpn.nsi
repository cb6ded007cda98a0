; The setup program of the Windows client: a per-user install (no administrator prompt) of the
; deployed folder into %LOCALAPPDATA%\Programs\Kevra VPN, with Start-menu and desktop shortcuts,
; an entry in the user's list of installed programs, and an uninstaller.
;
; Built by cmake/PackageWindowsClient.cmake, which passes two generated headers. The product's
; facts, written once in cmake/BuildSettings.cmake for the client and this script alike
; (KEVRA_BUILD_SETTINGS):
;   VERSION           the client's version (project(... VERSION) in CMake)
;   PRODUCT           the product's name
;   PUBLISHER         the organisation's name (Qt's organisation name)
;   APPLICATION       Qt's application name
;   DATA_SUBDIR       the client's folder below the application data folders, and its key below
;                     HKCU\Software: PUBLISHER\APPLICATION
;   LOOPBACK_HOST     the loopback address the core's local listener is on
;   LOCAL_PROXY_PORT  the port of the core's local listener, where the client points the proxy
; and what changes from package to package (KEVRA_PACKAGE_SETTINGS):
;   STAGE_DIR       the folder to install (the deployed folder, the core library, signed)
;   OUT_FILE        the setup program to write
;   ICON_FILE       the window's icon
;   ESTIMATED_SIZE  the installed size in KiB
;   UNINSTALL_LIST  a header of Delete/RMDir lines for exactly the installed files
;   SIGN_COMMAND    (optional) a command that signs the file %1 in place
;
; Command line: /S silent; /D=<folder> (last, unquoted) installs into that folder. Without /D=
; an update goes where the uninstall entry says the client is (InstallLocation), else to the
; default folder. The uninstaller: /S silent, /KEEPDATA keeps the user's settings and log (the
; interactive uninstaller offers the same as a choice). The uninstall entry's UninstallString
; and QuietUninstallString run kevra-uninstall.exe (platform/windows/uninstall_launcher_main.cpp)
; with the same options: it runs a copy of the uninstaller from the temporary folder, waits for
; it and ends with its exit code, so whoever runs the entry's command waits for the whole removal,
; program folder included, and learns its result. (The uninstaller alone cannot: started from the
; folder it hands over to a copy of itself and ends at once, and run in place it holds its own
; file open to the end.) The copy moves the running kevra-uninstall.exe into the temporary folder
; (a running program's file cannot be deleted, only moved), and the program folder goes.
;
; Exit codes, of the setup program and the uninstaller alike:
;   0  done
;   1  cancelled by the user (interactive only)
;   2  a running client did not close within CLOSE_LIMIT_S seconds: nothing was changed
;   3  (uninstaller) a client had left the system proxy on, and its restore program could not
;      put the user's own proxy settings back: the proxy was switched off if it still pointed
;      at the client's port, and the client's marker and its record of the user's settings are
;      kept (in %LOCALAPPDATA%\Kevra\KevraVPN, or under HKCU\Software\Kevra\KevraVPN) for a
;      client installed later to put them back; everything else was removed
;   4  (kevra-uninstall.exe) the uninstaller could not be started
;   5  (setup program) a file could not be written (a program held it open): the install is
;      incomplete; each such file is named in %TEMP%\kevra-vpn-setup.log

!include "${KEVRA_BUILD_SETTINGS}"
!include "${KEVRA_PACKAGE_SETTINGS}"

Target amd64-unicode
Unicode true
ManifestSupportedOS all
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
SetCompressorDictSize 32

!define EXE "kevra-vpn.exe"
!define RESTORE_EXE "kevra-proxy-restore.exe"
!define UNINSTALL_EXE "uninstall.exe"
; Runs the uninstaller and waits for it: what the uninstall entry names.
!define UNINSTALL_LAUNCHER "kevra-uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APPLICATION}"
!define INTERNET_SETTINGS "Software\Microsoft\Windows\CurrentVersion\Internet Settings"
!define LOCAL_PROXY "${LOOPBACK_HOST}:${LOCAL_PROXY_PORT}"
; The client's own folders (DATA_SUBDIR): settings and log roam, what describes this machine
; stays local.
; The client's marker that it switched the system proxy on, and its record of the user's own
; proxy settings from before (read only while the marker is there): files of these names in the
; local folder, or values of these names under the client's key in the user's hive.
!define PROXY_MARKER "system-proxy-on"
!define PROXY_RECORD "system-proxy-previous"
; Beside them: "record" says that the 0 in ProxyEnable is the uninstaller's, not the user's, so
; that a later client puts back the switch the record holds.
!define PROXY_SWITCH "system-proxy-switch"
!define CLIENT_KEY "Software\${DATA_SUBDIR}"
; The named object a running client holds from its first moment (platform/running_client.h),
; followed by the user's SID: it does not change with a window title or a translation, and
; another user's client has another one.
!define CLIENT_OBJECT_PREFIX "Local\${APPLICATION}-"
; How long a running client may take to close: its own limit for switching the proxy off is 10 s.
; A client that has no window yet is waited for as long.
!define CLOSE_LIMIT_MS 20000
!define CLOSE_LIMIT_S 20
!define EXIT_CLIENT_STILL_RUNS 2
!define EXIT_PROXY_NOT_RESTORED 3
!define EXIT_FILES_NOT_WRITTEN 5
; The list of what the setup program installed, in the program folder: the next update removes
; exactly these files of the previous version, never a folder of the user's.
!define INSTALLED_LIST "kevra-installed-files.txt"
; Where a setup program names the files it could not write.
!define SETUP_LOG "kevra-vpn-setup.log"

Name "${PRODUCT}"
Caption "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\Kevra VPN"
; An update goes where the client is; /D= still wins.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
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

; The security identifier of the user this program runs as ("S-1-5-21-..."), empty when the
; system does not say.
Var UserSid
; The uninstaller's: 1 when the client's restore program could not put the user's proxy settings
; back, so that its marker and record must stay.
Var KeepProxyTrace
; The setup program's: how many files it could not write.
Var UnwrittenFiles

!macro RUNNING_CLIENT_FUNCTIONS un
; In: the handle of a process (opened with PROCESS_QUERY_LIMITED_INFORMATION) on the stack.
; Out: the SID of the user its token belongs to, or "" when it cannot be read.
Function ${un}ProcessUserSid
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $1 ""
  ; TOKEN_QUERY
  System::Call 'advapi32::OpenProcessToken(p r0, i 8, *p .r2) i .r3'
  ${If} $3 <> 0
    StrCpy $4 0
    System::Call 'advapi32::GetTokenInformation(p r2, i 1, p 0, i 0, *i .r4) i'
    ${If} $4 > 0
      System::Alloc $4
      Pop $5
      ; TokenUser: TOKEN_USER, whose first member points at the SID.
      System::Call 'advapi32::GetTokenInformation(p r2, i 1, p r5, i r4, *i r4) i .r3'
      ${If} $3 <> 0
        System::Call '*$5(p .r3)'
        System::Call 'advapi32::ConvertSidToStringSidW(p r3, *p .r4) i .r3'
        ${If} $3 <> 0
          System::Call 'kernel32::lstrcpynW(w .r1, p r4, i ${NSIS_MAX_STRLEN}) p'
          System::Call 'kernel32::LocalFree(p r4) p'
        ${EndIf}
      ${EndIf}
      System::Free $5
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r2) i'
  ${EndIf}
  StrCpy $0 $1
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Out: 1 on the stack when a client of this user runs (or is starting: it holds its named
; object from its first moment, long before it has a window), else 0.
Function ${un}ClientRuns
  Push $0
  Push $1
  StrCpy $1 0
  ${If} $UserSid != ""
    ; SYNCHRONIZE: only to see that the object exists; the handle is closed at once, so that
    ; the object goes with the client's last process.
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${CLIENT_OBJECT_PREFIX}$UserSid") p .r0 ?e'
    Exch $1
    ${If} $0 P<> 0
      System::Call 'kernel32::CloseHandle(p r0) i'
      StrCpy $1 1
    ${ElseIf} $1 = 5
      ; ERROR_ACCESS_DENIED: it exists all the same.
      StrCpy $1 1
    ${Else}
      StrCpy $1 0
    ${EndIf}
    Exch $1
    Pop $1
  ${EndIf}
  StrCpy $0 $1
  Pop $1
  Exch $0
FunctionEnd

; Out: the window of a client of this user, and under it the client's process id, on the stack
; (0 and 0 when no such window shows): a visible top-level window without an owner whose
; process runs ${EXE} under this user's SID. Nothing here reads a title, and another user's
; client on the same desktop (a setup program started with "Run as") is never taken.
Function ${un}FindClientWindow
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $0 0
  StrCpy $4 0
  ${Do}
    FindWindow $0 "" "" 0 $0
    ${If} $0 = 0
      ${ExitDo}
    ${EndIf}
    System::Call 'user32::IsWindowVisible(p r0) i .r1'
    System::Call 'user32::GetWindow(p r0, i 4) p .r2'
    ${If} $1 <> 0
    ${AndIf} $2 P= 0
      StrCpy $4 0
      System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r4) i'
      ; PROCESS_QUERY_LIMITED_INFORMATION: another user's process usually refuses even that.
      System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r4) p .r1'
      ${If} $1 P<> 0
        StrCpy $3 ${NSIS_MAX_STRLEN}
        System::Call 'kernel32::QueryFullProcessImageNameW(p r1, i 0, w .r2, *i r3) i .r3'
        ${If} $3 <> 0
          ${GetFileName} $2 $2
        ${Else}
          StrCpy $2 ""
        ${EndIf}
        ${If} $2 == "${EXE}"
          Push $1
          Call ${un}ProcessUserSid
          Pop $2
        ${Else}
          StrCpy $2 ""
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r1) i'
        ${If} $2 != ""
        ${AndIf} $2 == $UserSid
          ${ExitDo}
        ${EndIf}
      ${EndIf}
    ${EndIf}
  ${Loop}
  ${If} $0 = 0
    StrCpy $4 0
  ${EndIf}
  StrCpy $1 $0
  StrCpy $0 $4
  Pop $4
  Pop $3
  Pop $2
  Exch $1
  Exch
  Exch $0
  Exch
FunctionEnd

; Asks every running client of this user to close the way a user does (WM_CLOSE to its window:
; it disconnects and switches the system proxy off), and waits for its process to end, at most
; CLOSE_LIMIT_MS each. A client is one that holds its named object, or, for versions released
; before that object existed, one whose window shows. A client that has no window yet (still starting, or waiting for a closing
; copy to finish) is waited for, as long, until its window shows or it ends. A client that does
; not end: the interactive setup offers to try again; a silent one gives up with exit code
; EXIT_CLIENT_STILL_RUNS, changing nothing.
Function ${un}CloseRunningClient
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  retry:
  ; How long a client without a window has been waited for.
  StrCpy $4 0
  ${Do}
    Call ${un}ClientRuns
    Pop $3
    Call ${un}FindClientWindow
    Pop $0
    Pop $1
    ${If} $0 = 0
      ; Clients of versions before the named object are found by their window alone: with
      ; neither, no client runs.
      ${If} $3 = 0
        ${ExitDo}
      ${EndIf}
      ${If} $4 >= ${CLOSE_LIMIT_MS}
        Goto failed
      ${EndIf}
      Sleep 250
      IntOp $4 $4 + 250
      ${Continue}
    ${EndIf}
    DetailPrint "Закрытие ${PRODUCT}…"
    ; SYNCHRONIZE: enough to wait for the process.
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r1) p .r2'
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    ${If} $2 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p r2, i ${CLOSE_LIMIT_MS}) i .r3'
      System::Call 'kernel32::CloseHandle(p r2) i'
      ${If} $3 <> 0
        Goto failed
      ${EndIf}
    ${Else}
      ; No handle to wait on: wait for the window to go.
      StrCpy $3 0
      ${Do}
        Sleep 250
        IntOp $3 $3 + 250
        System::Call 'user32::IsWindow(p r0) i .r2'
        ${If} $2 = 0
          ${ExitDo}
        ${EndIf}
      ${LoopUntil} $3 >= ${CLOSE_LIMIT_MS}
      ${If} $2 <> 0
        Goto failed
      ${EndIf}
    ${EndIf}
    ; Another copy may be waiting to take over: it gets the same time to show its window.
    StrCpy $4 0
  ${Loop}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
  Return

  failed:
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
    "${PRODUCT} не закрылся за ${CLOSE_LIMIT_S} с. Закройте его сами и нажмите «Повтор»." \
    /SD IDCANCEL IDRETRY retry
  SetErrorLevel ${EXIT_CLIENT_STILL_RUNS}
  Quit
FunctionEnd

Function ${un}ReadUserSid
  Push $0
  System::Call 'kernel32::GetCurrentProcess() p .r0'
  Push $0
  Call ${un}ProcessUserSid
  Pop $UserSid
  Pop $0
FunctionEnd
!macroend
!insertmacro RUNNING_CLIENT_FUNCTIONS ""
!insertmacro RUNNING_CLIENT_FUNCTIONS "un."

; In: a path below the program folder, as the list of installed files names it. Out: 1 on the
; stack when it stays below the program folder (no "..", no drive, not rooted), else 0.
Function IsPlainRelativePath
  Exch $0
  Push $1
  Push $2
  StrCpy $2 1
  StrCpy $1 $0 1
  ${If} $0 == ""
  ${OrIf} $1 == "\"
  ${OrIf} $1 == "/"
    StrCpy $2 0
  ${EndIf}
  ${Do}
    ${If} $2 = 0
    ${OrIf} $0 == ""
      ${ExitDo}
    ${EndIf}
    StrCpy $1 $0 2
    ${If} $1 == ".."
      StrCpy $2 0
    ${EndIf}
    StrCpy $1 $0 1
    ${If} $1 == ":"
      StrCpy $2 0
    ${EndIf}
    StrCpy $0 $0 "" 1
  ${Loop}
  StrCpy $0 $2
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Removes what the previous version installed, as its list names it: each file, then each
; folder it made while it is empty. Whatever else the folder holds (a user's own files, in a
; folder given by /D=) stays.
Function RemovePreviousFiles
  Push $0
  Push $1
  Push $2
  Push $3
  ClearErrors
  FileOpen $0 "$INSTDIR\${INSTALLED_LIST}" r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      ; The list is plain ASCII: the package's file names are.
      FileRead $0 $1
      ${If} ${Errors}
        ${ExitDo}
      ${EndIf}
      ; Without the line break.
      ${Do}
        StrCpy $2 $1 1 -1
        ${If} $2 != "$\r"
        ${AndIf} $2 != "$\n"
          ${ExitDo}
        ${EndIf}
        StrCpy $1 $1 -1
      ${Loop}
      StrCpy $2 $1 2
      StrCpy $3 $1 "" 2
      Push $3
      Call IsPlainRelativePath
      Pop $1
      ${If} $1 = 1
        ${If} $2 == "F "
          Delete "$INSTDIR\$3"
        ${ElseIf} $2 == "D "
          RMDir "$INSTDIR\$3"
        ${EndIf}
      ${EndIf}
    ${Loop}
    FileClose $0
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; In: a file below the program folder that could not be written, on the stack. It is named in
; the details, and in the setup log in the temporary folder, which a silent setup leaves too.
Function RecordUnwrittenFile
  Exch $0
  Push $1
  Push $2
  IntOp $UnwrittenFiles $UnwrittenFiles + 1
  DetailPrint "Не удалось записать файл $INSTDIR\$0"
  ClearErrors
  FileOpen $1 "$TEMP\${SETUP_LOG}" a
  ${IfNot} ${Errors}
    FileSeek $1 0 END $2
    ; UTF-16 (the user's folder names may be any text), with its byte order mark once.
    ${If} $2 = 0
      FileWriteWord $1 0xFEFF
    ${EndIf}
    FileWriteUTF16LE $1 "Could not write $INSTDIR\$0$\r$\n"
    FileClose $1
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; One file of the package: written into its folder below the program folder, or named as
; unwritten. Used by INSTALL_LIST, one line per file.
!macro KEVRA_INSTALL_FILE folder name source
  SetOutPath "$INSTDIR${folder}"
  ClearErrors
  File "${source}"
  ${If} ${Errors}
    Push "${name}"
    Call RecordUnwrittenFile
  ${EndIf}
!macroend

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetShellVarContext current
  Call CloseRunningClient
  Delete "$TEMP\${SETUP_LOG}"
  StrCpy $UnwrittenFiles 0
  ; The previous version's files go, so that files a new Qt no longer has are not loaded beside
  ; it: exactly those its list names. A version from before the list is cleared the old way only
  ; in the default folder, which is the client's alone; a folder given by /D= may be anything of
  ; the user's, and nothing of it goes but what is replaced. The user's settings and log live
  ; elsewhere and stay.
  ${If} ${FileExists} "$INSTDIR\${INSTALLED_LIST}"
    Call RemovePreviousFiles
  ${ElseIf} ${FileExists} "$INSTDIR\${EXE}"
    GetFullPathName $0 "$LOCALAPPDATA\Programs\Kevra VPN"
    GetFullPathName $1 $INSTDIR
    ${If} $0 != ""
    ${AndIf} $0 == $1
      RMDir /r "$INSTDIR\qml"
      RMDir /r "$INSTDIR\plugins"
    ${EndIf}
  ${EndIf}
  ; File by file, so that one the setup program cannot write (a program holds it open) is
  ; named, and the setup program never reports success over a mix of two versions.
  !include "${INSTALL_LIST}"
  SetOutPath "$INSTDIR"
  ClearErrors
  File "/oname=${INSTALLED_LIST}" "${INSTALLED_LIST_SOURCE}"
  ${If} ${Errors}
    Push "${INSTALLED_LIST}"
    Call RecordUnwrittenFile
  ${EndIf}
  WriteUninstaller "$INSTDIR\${UNINSTALL_EXE}"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALL_LAUNCHER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALL_LAUNCHER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${ESTIMATED_SIZE}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${If} $UnwrittenFiles > 0
    MessageBox MB_OK|MB_ICONEXCLAMATION \
      "Не удалось записать файлов: $UnwrittenFiles (их держит открытыми другая программа). ${PRODUCT} установлен не полностью: закройте программы, которые могут их использовать, и запустите установку снова. Список файлов: $TEMP\${SETUP_LOG}" \
      /SD IDOK
    SetErrorLevel ${EXIT_FILES_NOT_WRITTEN}
  ${EndIf}
SectionEnd

Section "Ярлык на рабочем столе" SecDesktop
  SetShellVarContext current
  CreateShortCut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
SectionEnd

Function .onInit
  SetShellVarContext current
  Call ReadUserSid
FunctionEnd

; Out: 1 on the stack when the system proxy is on and points at the client's port, else 0. The
; switch counts as on as a number other than 0 and as the text "1" (what PowerShell writes
; where the value did not exist before), as the client's restore program counts it.
Function un.ProxyPointsAtClient
  Push $0
  Push $1
  ClearErrors
  ReadRegDWORD $0 HKCU "${INTERNET_SETTINGS}" "ProxyEnable"
  ${If} ${Errors}
    ClearErrors
    ReadRegStr $0 HKCU "${INTERNET_SETTINGS}" "ProxyEnable"
    ${If} ${Errors}
    ${OrIf} $0 != "1"
      StrCpy $0 0
    ${EndIf}
  ${EndIf}
  StrCpy $1 0
  ${If} $0 <> 0
    ReadRegStr $0 HKCU "${INTERNET_SETTINGS}" "ProxyServer"
    ${If} $0 S== "${LOCAL_PROXY}"
      StrCpy $1 1
    ${EndIf}
  ${EndIf}
  StrCpy $0 $1
  Pop $1
  Exch $0
FunctionEnd

; Out: 1 on the stack when a client's marker says it left the system proxy on, else 0.
Function un.ProxyMarkerExists
  Push $0
  Push $1
  StrCpy $0 0
  ${If} ${FileExists} "$LOCALAPPDATA\${DATA_SUBDIR}\${PROXY_MARKER}"
    StrCpy $0 1
  ${Else}
    StrCpy $1 0
    ${Do}
      ClearErrors
      EnumRegValue $0 HKCU "${CLIENT_KEY}" $1
      ${If} ${Errors}
      ${OrIf} $0 == ""
        StrCpy $0 0
        ${ExitDo}
      ${EndIf}
      ${If} $0 == "${PROXY_MARKER}"
        StrCpy $0 1
        ${ExitDo}
      ${EndIf}
      IntOp $1 $1 + 1
    ${Loop}
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd

; Puts the system proxy back if a client left it on (its marker is there: a client killed while
; connected). The client's restore program knows the user's own settings it recorded before the
; connect, and removes the marker and the record once they are back. When it fails (or is
; missing), nothing else can put them back: the proxy is switched off if it still points at the
; client's port, so that the connection works, and the marker and the record stay for a later
; client to finish the job; the uninstaller then ends with EXIT_PROXY_NOT_RESTORED.
Function un.RestoreSystemProxy
  Push $0
  StrCpy $KeepProxyTrace 0
  Call un.ProxyMarkerExists
  Pop $0
  ${If} $0 = 0
    ; No marker: the last client switched the proxy off itself.
    Pop $0
    Return
  ${EndIf}
  StrCpy $0 1
  ${If} ${FileExists} "$INSTDIR\${RESTORE_EXE}"
    ClearErrors
    ExecWait '"$INSTDIR\${RESTORE_EXE}"' $0
    ${If} ${Errors}
      StrCpy $0 1
    ${EndIf}
  ${EndIf}
  ${If} $0 <> 0
    StrCpy $KeepProxyTrace 1
    Call un.ProxyPointsAtClient
    Pop $0
    ${If} $0 = 1
      DetailPrint "Отключение системного прокси ${LOCAL_PROXY}"
      ; Marked first: a 0 the record does not know of would be taken for the user's own choice.
      WriteRegStr HKCU "${CLIENT_KEY}" "${PROXY_SWITCH}" "record"
      WriteRegDWORD HKCU "${INTERNET_SETTINGS}" "ProxyEnable" 0
      ; Programs that read the settings once learn of the change.
      System::Call 'wininet::InternetSetOptionW(p 0, i 39, p 0, i 0) i'
      System::Call 'wininet::InternetSetOptionW(p 0, i 37, p 0, i 0) i'
    ${EndIf}
    MessageBox MB_OK|MB_ICONEXCLAMATION \
      "Не удалось вернуть ваши прежние настройки прокси. Их запись сохранена: если установить ${PRODUCT} снова, его первый запуск вернёт их. Проверьте настройки прокси в параметрах Windows." \
      /SD IDOK
    SetErrorLevel ${EXIT_PROXY_NOT_RESTORED}
  ${EndIf}
  Pop $0
FunctionEnd

Section "un.${PRODUCT}" UnSecProgram
  SectionIn RO
  SetShellVarContext current
  ; Not the program folder: a process's working folder cannot be removed.
  SetOutPath "$TEMP"
  Call un.CloseRunningClient
  Call un.RestoreSystemProxy
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  ; Exactly the files the setup program installed, and the core library a user may have put
  ; beside the executable: never a recursive removal of a folder the user may have chosen.
  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\${INSTALLED_LIST}"
  Delete "$INSTDIR\libcore.dll"
  Delete "$INSTDIR\${UNINSTALL_EXE}"
  ${If} ${FileExists} "$INSTDIR\${UNINSTALL_LAUNCHER}"
    ; Still running: it waits for this copy. A running program cannot be deleted, but it can
    ; be moved, within its volume only: into the temporary folder where that is on the same
    ; volume, else beside the program folder, hidden.
    GetTempFileName $0
    Delete $0
    ClearErrors
    Rename "$INSTDIR\${UNINSTALL_LAUNCHER}" $0
    ${If} ${Errors}
      System::Call 'kernel32::GetCurrentProcessId() i .r1'
      GetFullPathName $0 "$INSTDIR\.."
      StrCpy $0 "$0\.kevra-uninstall-$1.tmp"
      ClearErrors
      Rename "$INSTDIR\${UNINSTALL_LAUNCHER}" $0
      ${IfNot} ${Errors}
        SetFileAttributes $0 HIDDEN
      ${EndIf}
    ${EndIf}
  ${EndIf}
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Section "un.Настройки подключения и журнал" UnSecData
  SetShellVarContext current
  RMDir /r "$APPDATA\${DATA_SUBDIR}"
  RMDir "$APPDATA\${PUBLISHER}"
  ${If} $KeepProxyTrace = 1
    ; The marker and the record stay together (a record without its marker is never read):
    ; the client's key as it is, and of the local folder only these two files.
    Push $0
    Push $1
    FindFirst $0 $1 "$LOCALAPPDATA\${DATA_SUBDIR}\*"
    ${DoWhile} $1 != ""
      ${If} $1 != "."
      ${AndIf} $1 != ".."
      ${AndIf} $1 != "${PROXY_MARKER}"
      ${AndIf} $1 != "${PROXY_RECORD}"
        ${If} ${FileExists} "$LOCALAPPDATA\${DATA_SUBDIR}\$1\*.*"
          RMDir /r "$LOCALAPPDATA\${DATA_SUBDIR}\$1"
        ${Else}
          Delete "$LOCALAPPDATA\${DATA_SUBDIR}\$1"
        ${EndIf}
      ${EndIf}
      FindNext $0 $1
    ${Loop}
    FindClose $0
    Pop $1
    Pop $0
  ${Else}
    RMDir /r "$LOCALAPPDATA\${DATA_SUBDIR}"
    RMDir "$LOCALAPPDATA\${PUBLISHER}"
    DeleteRegKey HKCU "${CLIENT_KEY}"
    DeleteRegKey /ifempty HKCU "Software\${PUBLISHER}"
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
  Call un.ReadUserSid
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/KEEPDATA" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${UnSecData}
  ${EndIf}
FunctionEnd
