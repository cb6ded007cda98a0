# The release artifacts of the Windows client, made from the deployed folder (`cmake --install`):
#   kevra-vpn-<version>-setup.exe   the setup program (NSIS; installer/kevra-vpn.nsi)
#   kevra-vpn-<version>-win64.zip   the same folder as a portable archive
# in <build>/package, by the target `windows-package` (scripts/package-windows runs it all).
# The version is the project's; without a core library the names carry "-nocore".

set(KEVRA_CORE_LIBRARY "" CACHE FILEPATH "The core library (libcore.dll) that the Windows package ships beside kevra-vpn.exe")
set(KEVRA_SIGN_CERT "" CACHE FILEPATH "Code-signing certificate (PEM or DER) for the Windows executables; empty: unsigned")
set(KEVRA_SIGN_KEY "" CACHE FILEPATH "The private key of KEVRA_SIGN_CERT (PEM or DER, unencrypted)")
set(KEVRA_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 timestamp server for the signatures; empty: no timestamp")

function(kevra_windows_package)
  find_program(KEVRA_MAKENSIS makensis)
  find_program(KEVRA_OSSLSIGNCODE osslsigncode)
  if(NOT KEVRA_MAKENSIS)
    message(STATUS "makensis not found (Debian: nsis): no target windows-package")
    return()
  endif()
  if(KEVRA_CORE_LIBRARY)
    if(NOT EXISTS "${KEVRA_CORE_LIBRARY}")
      message(FATAL_ERROR "KEVRA_CORE_LIBRARY names no file: ${KEVRA_CORE_LIBRARY}")
    endif()
  else()
    message(WARNING "KEVRA_CORE_LIBRARY is not set: the Windows package is made without libcore.dll, "
                    "for testing only, and its file names carry -nocore")
  endif()
  if((KEVRA_SIGN_CERT AND NOT KEVRA_SIGN_KEY) OR (KEVRA_SIGN_KEY AND NOT KEVRA_SIGN_CERT))
    message(FATAL_ERROR "Signing needs both KEVRA_SIGN_CERT and KEVRA_SIGN_KEY")
  endif()
  if(KEVRA_SIGN_CERT AND NOT KEVRA_OSSLSIGNCODE)
    message(FATAL_ERROR "Signing needs osslsigncode (Debian: osslsigncode)")
  endif()

  add_custom_target(windows-package
    COMMAND ${CMAKE_COMMAND}
      "-DVERSION=${PROJECT_VERSION}"
      "-DPRODUCT_NAME=${KEVRA_PRODUCT_NAME}"
      "-DBUILD_SETTINGS=${CMAKE_BINARY_DIR}/generated/build_settings.nsh"
      "-DDEPLOY_DIR=${CMAKE_INSTALL_PREFIX}"
      "-DOUTPUT_DIR=${CMAKE_BINARY_DIR}/package"
      "-DCORE_LIBRARY=${KEVRA_CORE_LIBRARY}"
      "-DSIGN_CERT=${KEVRA_SIGN_CERT}"
      "-DSIGN_KEY=${KEVRA_SIGN_KEY}"
      "-DSIGN_TIMESTAMP_URL=${KEVRA_SIGN_TIMESTAMP_URL}"
      "-DOSSLSIGNCODE=${KEVRA_OSSLSIGNCODE}"
      "-DMAKENSIS=${KEVRA_MAKENSIS}"
      "-DNSIS_SCRIPT=${PROJECT_SOURCE_DIR}/installer/kevra-vpn.nsi"
      "-DICON_FILE=${PROJECT_SOURCE_DIR}/src/platform/windows/qt/kevra-vpn.ico"
      -P "${PROJECT_SOURCE_DIR}/cmake/PackageWindowsClient.cmake"
    COMMENT "Packaging the Windows client (setup program and portable archive)"
    VERBATIM USES_TERMINAL)
endfunction()
