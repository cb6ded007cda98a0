# Signs one Windows executable in place with osslsigncode (Authenticode, SHA-256). Run as
# `cmake -DKEVRA_SIGN_FILE=<file> [-DKEVRA_SIGN_KEEP=<copy>] -P <settings>` where the settings
# file (written by PackageWindowsClient.cmake) sets SIGN_CERT, SIGN_KEY, SIGN_TIMESTAMP_URL,
# OSSLSIGNCODE and SIGN_DESCRIPTION (the product's name) and includes this file; also by makensis
# for the uninstaller and the setup program.
# KEVRA_SIGN_KEEP receives a copy of the signed file (the uninstaller exists only inside the
# setup program otherwise, and is verified from that copy).

cmake_minimum_required(VERSION 3.25)
foreach(var KEVRA_SIGN_FILE SIGN_CERT SIGN_KEY OSSLSIGNCODE SIGN_DESCRIPTION)
  if(NOT ${var})
    message(FATAL_ERROR "SignWindowsFile: ${var} is not set")
  endif()
endforeach()

set(_timestamp)
if(SIGN_TIMESTAMP_URL)
  set(_timestamp -ts "${SIGN_TIMESTAMP_URL}")
endif()
set(_signed "${KEVRA_SIGN_FILE}.signed")
file(REMOVE "${_signed}")
execute_process(
  COMMAND "${OSSLSIGNCODE}" sign -certs "${SIGN_CERT}" -key "${SIGN_KEY}" -h sha256
          -n "${SIGN_DESCRIPTION}" ${_timestamp} -in "${KEVRA_SIGN_FILE}" -out "${_signed}"
  RESULT_VARIABLE _result
  OUTPUT_VARIABLE _output
  ERROR_VARIABLE _output)
if(NOT _result EQUAL 0)
  file(REMOVE "${_signed}")
  message(FATAL_ERROR "osslsigncode could not sign ${KEVRA_SIGN_FILE}:\n${_output}")
endif()
file(RENAME "${_signed}" "${KEVRA_SIGN_FILE}")
if(KEVRA_SIGN_KEEP)
  file(COPY_FILE "${KEVRA_SIGN_FILE}" "${KEVRA_SIGN_KEEP}")
endif()
