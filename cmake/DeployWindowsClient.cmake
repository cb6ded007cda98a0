# Gathers what kevra-vpn.exe needs to run on Windows into one folder, the way windeployqt does
# on Windows itself (it does not run in a cross build): the Qt DLLs it links, the plugins it
# loads, the QML modules its screens import, the mingw runtime DLLs, and a qt.conf that makes
# Qt look for plugins and modules beside the executable. Nothing else (the proxy restore program
# is installed beside it by its own install rule).
#
# Run by `cmake --install` (see WindowsClient.cmake) with:
#   DEPLOY_DIR      the folder that already holds kevra-vpn.exe
#   QT_PREFIX       the Qt for mingw prefix
#   QML_SOURCE_DIR  the client's QML sources, scanned for imports
#   IMPORT_SCANNER  the host's qmlimportscanner
#   OBJDUMP         the mingw objdump, which lists a DLL's imports
#   RUNTIME_DIRS    folders holding the mingw runtime DLLs
#   PLUGINS         Qt plugins to deploy, relative to the prefix's plugins folder
#   STRIP           the mingw strip: the deployed binaries lose their debug sections and symbols

cmake_minimum_required(VERSION 3.25)

foreach(var DEPLOY_DIR QT_PREFIX QML_SOURCE_DIR IMPORT_SCANNER OBJDUMP RUNTIME_DIRS PLUGINS STRIP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "DeployWindowsClient: ${var} is not set")
  endif()
endforeach()

set(_binaries "${DEPLOY_DIR}/kevra-vpn.exe")
# The proxy restore program (installed beside the client, linked statically) is stripped too.
if(EXISTS "${DEPLOY_DIR}/kevra-proxy-restore.exe")
  list(APPEND _binaries "${DEPLOY_DIR}/kevra-proxy-restore.exe")
endif()

# Qt looks for plugins and QML modules relative to this prefix: the executable's folder.
file(WRITE "${DEPLOY_DIR}/qt.conf" "[Paths]\nPrefix=.\n")

foreach(plugin IN LISTS PLUGINS)
  get_filename_component(_dir "${plugin}" DIRECTORY)
  file(COPY "${QT_PREFIX}/plugins/${plugin}" DESTINATION "${DEPLOY_DIR}/plugins/${_dir}")
  list(APPEND _binaries "${DEPLOY_DIR}/plugins/${plugin}")
endforeach()

# The QML modules the screens import, and the ones those import in turn.
execute_process(
  COMMAND "${IMPORT_SCANNER}" -rootPath "${QML_SOURCE_DIR}" -importPath "${QT_PREFIX}/qml"
  OUTPUT_VARIABLE _imports
  RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "qmlimportscanner failed (${_result})")
endif()
string(JSON _count LENGTH "${_imports}")
math(EXPR _last "${_count} - 1")
foreach(i RANGE ${_last})
  # Modules without a folder are the client's own (compiled in) or optional styles left out.
  string(JSON _relative ERROR_VARIABLE _missing GET "${_imports}" ${i} relativePath)
  if(_missing OR NOT _relative)
    continue()
  endif()
  set(_source "${QT_PREFIX}/qml/${_relative}")
  set(_target "${DEPLOY_DIR}/qml/${_relative}")
  file(MAKE_DIRECTORY "${_target}")
  file(READ "${_source}/qmldir" _qmldir)
  # A module whose qmldir says "prefer :/..." carries its QML files compiled into its plugin;
  # only a module without that needs its QML files on disk.
  set(_patterns "${_source}/qmldir" "${_source}/*.qmltypes" "${_source}/*.dll")
  if(NOT _qmldir MATCHES "\nprefer :/")
    list(APPEND _patterns "${_source}/*.qml" "${_source}/*.js" "${_source}/*.mjs")
  endif()
  file(GLOB _files ${_patterns})
  file(COPY ${_files} DESTINATION "${_target}")
  file(GLOB _plugins "${_target}/*.dll")
  list(APPEND _binaries ${_plugins})
endforeach()

# The DLL closure: every DLL a deployed binary imports that Qt or the mingw runtime provides
# (the system's own DLLs are found in neither and stay out).
# Walked by hand with objdump on purpose: file(GET_RUNTIME_DEPENDENCIES) cannot do this in the
# cross build (tried with CMake 3.25: it lower-cases the DLL names and leaves Qt's DLLs
# unresolved), so do not replace the walk with it.
set(_search_dirs "${QT_PREFIX}/bin" ${RUNTIME_DIRS})
set(_done)
while(_binaries)
  list(POP_FRONT _binaries _binary)
  execute_process(COMMAND "${STRIP}" --strip-unneeded "${_binary}" RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "strip failed on ${_binary}")
  endif()
  execute_process(COMMAND "${OBJDUMP}" -p "${_binary}" OUTPUT_VARIABLE _headers RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "objdump could not read ${_binary}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" _lines "${_headers}")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "DLL Name: " "" _dll "${_line}")
    string(STRIP "${_dll}" _dll)
    if(_dll IN_LIST _done)
      continue()
    endif()
    list(APPEND _done "${_dll}")
    foreach(_dir IN LISTS _search_dirs)
      if(EXISTS "${_dir}/${_dll}")
        file(COPY "${_dir}/${_dll}" DESTINATION "${DEPLOY_DIR}")
        list(APPEND _binaries "${DEPLOY_DIR}/${_dll}")
        break()
      endif()
    endforeach()
  endforeach()
endwhile()
