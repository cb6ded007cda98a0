# Makes the setup program and the portable archive of the Windows client from its deployed
# folder. Run by the target windows-package (WindowsPackage.cmake) with:
#   VERSION             the project's version
#   PRODUCT_NAME        the product's name, the signatures' description
#   BUILD_SETTINGS      the product's facts for the setup program (build_settings.nsh)
#   DEPLOY_DIR          the deployed folder (cmake --install)
#   OUTPUT_DIR          where the artifacts go (and the staged folder, under stage/)
#   CORE_LIBRARY        libcore.dll to ship, or empty (then the names carry -nocore)
#   SIGN_CERT SIGN_KEY  certificate and key to sign the executables with, or empty
#   SIGN_TIMESTAMP_URL  RFC 3161 timestamp server, or empty
#   OSSLSIGNCODE MAKENSIS NSIS_SCRIPT ICON_FILE

cmake_minimum_required(VERSION 3.25)
foreach(var VERSION PRODUCT_NAME BUILD_SETTINGS DEPLOY_DIR OUTPUT_DIR MAKENSIS NSIS_SCRIPT ICON_FILE)
  if(NOT ${var})
    message(FATAL_ERROR "PackageWindowsClient: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${DEPLOY_DIR}/kevra-vpn.exe")
  message(FATAL_ERROR "${DEPLOY_DIR} holds no kevra-vpn.exe: run `cmake --install` of the windows build first")
endif()

set(_base "kevra-vpn-${VERSION}")
if(NOT CORE_LIBRARY)
  string(APPEND _base "-nocore")
endif()
set(_setup "${OUTPUT_DIR}/${_base}-setup.exe")
set(_archive_name "${_base}-win64")
set(_archive "${OUTPUT_DIR}/${_archive_name}.zip")

# The folder as it is installed: the deployed one and the core library, its executables signed.
set(_stage_root "${OUTPUT_DIR}/stage")
set(_stage "${_stage_root}/${_archive_name}")
file(REMOVE_RECURSE "${OUTPUT_DIR}")
file(MAKE_DIRECTORY "${_stage}")
file(COPY "${DEPLOY_DIR}/" DESTINATION "${_stage}")
if(CORE_LIBRARY)
  file(COPY_FILE "${CORE_LIBRARY}" "${_stage}/libcore.dll")
endif()

set(_sign_command)
set(_uninstall_sign_command)
if(SIGN_CERT)
  set(_sign_settings "${OUTPUT_DIR}/sign-settings.cmake")
  file(WRITE "${_sign_settings}"
    "set(SIGN_CERT [==[${SIGN_CERT}]==])\n"
    "set(SIGN_KEY [==[${SIGN_KEY}]==])\n"
    "set(SIGN_TIMESTAMP_URL [==[${SIGN_TIMESTAMP_URL}]==])\n"
    "set(OSSLSIGNCODE [==[${OSSLSIGNCODE}]==])\n"
    "set(SIGN_DESCRIPTION [==[${PRODUCT_NAME}]==])\n"
    "include([==[${CMAKE_CURRENT_LIST_DIR}/SignWindowsFile.cmake]==])\n")
  file(GLOB _executables "${_stage}/*.exe")
  foreach(_exe IN LISTS _executables)
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DKEVRA_SIGN_FILE=${_exe}" -P "${_sign_settings}"
      RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "Signing ${_exe} failed")
    endif()
  endforeach()
  set(_sign_command "\"${CMAKE_COMMAND}\" \"-DKEVRA_SIGN_FILE=%1\" -P \"${_sign_settings}\"")
  set(_uninstall_sign_command
    "\"${CMAKE_COMMAND}\" \"-DKEVRA_SIGN_FILE=%1\" \"-DKEVRA_SIGN_KEEP=${OUTPUT_DIR}/uninstall.exe\" -P \"${_sign_settings}\"")
else()
  message(STATUS "No KEVRA_SIGN_CERT: the executables, the uninstaller and the setup program stay unsigned")
endif()

# The setup program writes exactly these files, one by one; the uninstaller removes them, then
# the folders, the deepest first; and the list of both goes into the program folder, where the
# next update finds what to remove of this version.
file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${_stage}" "${_stage}/*")
file(GLOB_RECURSE _entries LIST_DIRECTORIES true RELATIVE "${_stage}" "${_stage}/*")
set(_size 0)
set(_install_list "# Written by PackageWindowsClient.cmake: what the setup program installs.\n")
set(_uninstall_list "# Written by PackageWindowsClient.cmake: what the setup program installs.\n")
set(_installed_files "")
foreach(_file IN LISTS _files)
  if(NOT _file MATCHES "^[A-Za-z0-9._/+-]+$")
    message(FATAL_ERROR "${_file}: the package's file names are plain ASCII without blanks or quotes")
  endif()
  file(SIZE "${_stage}/${_file}" _file_size)
  math(EXPR _size "${_size} + ${_file_size}")
  string(REPLACE "/" "\\" _windows "${_file}")
  get_filename_component(_folder "${_file}" DIRECTORY)
  if(_folder)
    string(REPLACE "/" "\\" _folder "\\${_folder}")
  endif()
  string(APPEND _install_list "!insertmacro KEVRA_INSTALL_FILE \"${_folder}\" \"${_windows}\" \"${_stage}/${_file}\"\n")
  string(APPEND _uninstall_list "Delete \"$INSTDIR\\${_windows}\"\n")
  string(APPEND _installed_files "F ${_windows}\r\n")
endforeach()
set(_dirs ${_entries})
list(REMOVE_ITEM _dirs ${_files})
list(SORT _dirs)
list(REVERSE _dirs)
foreach(_dir IN LISTS _dirs)
  string(REPLACE "/" "\\" _windows "${_dir}")
  string(APPEND _uninstall_list "RMDir \"$INSTDIR\\${_windows}\"\n")
  string(APPEND _installed_files "D ${_windows}\r\n")
endforeach()
file(WRITE "${OUTPUT_DIR}/install-list.nsh" "${_install_list}")
file(WRITE "${OUTPUT_DIR}/uninstall-list.nsh" "${_uninstall_list}")
file(WRITE "${OUTPUT_DIR}/installed-files.txt" "${_installed_files}")
math(EXPR _size_kib "(${_size} + 1023) / 1024")

string(CONCAT _settings "# Written by PackageWindowsClient.cmake.\n"
  "!define STAGE_DIR \"${_stage}\"\n"
  "!define OUT_FILE \"${_setup}\"\n"
  "!define ICON_FILE \"${ICON_FILE}\"\n"
  "!define ESTIMATED_SIZE ${_size_kib}\n"
  "!define UNINSTALL_LIST \"${OUTPUT_DIR}/uninstall-list.nsh\"\n"
  "!define INSTALL_LIST \"${OUTPUT_DIR}/install-list.nsh\"\n"
  "!define INSTALLED_LIST_SOURCE \"${OUTPUT_DIR}/installed-files.txt\"\n")
if(_sign_command)
  string(APPEND _settings
    "!define SIGN_COMMAND '${_sign_command}'\n"
    "!define UNINSTALL_SIGN_COMMAND '${_uninstall_sign_command}'\n")
endif()
file(WRITE "${OUTPUT_DIR}/settings.nsh" "${_settings}")

execute_process(
  COMMAND "${MAKENSIS}" -V2 -INPUTCHARSET UTF8 "-DKEVRA_BUILD_SETTINGS=${BUILD_SETTINGS}"
          "-DKEVRA_PACKAGE_SETTINGS=${OUTPUT_DIR}/settings.nsh" "${NSIS_SCRIPT}"
  RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "makensis failed (${_result})")
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" -E tar cf "${_archive}" --format=zip "${_archive_name}"
  WORKING_DIRECTORY "${_stage_root}"
  RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "Making ${_archive} failed")
endif()

file(SIZE "${_setup}" _setup_size)
file(SIZE "${_archive}" _archive_size)
math(EXPR _setup_mb "${_setup_size} * 10 / 1048576")
math(EXPR _archive_mb "${_archive_size} * 10 / 1048576")
math(EXPR _installed_mb "${_size} * 10 / 1048576")
foreach(_v _setup_mb _archive_mb _installed_mb)
  string(REGEX REPLACE "([0-9])$" ".\\1" ${_v} "${${_v}}")
  string(REGEX REPLACE "^\\." "0." ${_v} "${${_v}}")
endforeach()
message(STATUS "Setup program: ${_setup} (${_setup_mb} MiB)")
message(STATUS "Portable archive: ${_archive} (${_archive_mb} MiB)")
message(STATUS "Installed size: ${_installed_mb} MiB in ${_size_kib} KiB")
