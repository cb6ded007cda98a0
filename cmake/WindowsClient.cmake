# The Windows client cross-built with mingw-w64 against a Qt for mingw (KEVRA_WINDOWS_QT; see
# the README): what the build needs from outside that prefix, the deployable folder, and the
# setup program and portable archive made from it (WindowsPackage.cmake).

include(WindowsPackage)

# nlohmann/json is header-only: the build machine's headers serve, through a folder that holds
# nothing but them, so that no other host header can reach the Windows build.
function(kevra_windows_json)
  if(TARGET nlohmann_json::nlohmann_json)
    return()
  endif()
  set(KEVRA_JSON_HEADERS "/usr/include/nlohmann" CACHE PATH "nlohmann/json headers for the Windows build")
  if(NOT EXISTS "${KEVRA_JSON_HEADERS}/json.hpp")
    message(FATAL_ERROR "nlohmann/json headers not found in ${KEVRA_JSON_HEADERS} (Debian: nlohmann-json3-dev)")
  endif()
  set(_include "${CMAKE_BINARY_DIR}/json-include")
  file(MAKE_DIRECTORY "${_include}")
  file(CREATE_LINK "${KEVRA_JSON_HEADERS}" "${_include}/nlohmann" SYMBOLIC)
  add_library(kevra_json INTERFACE)
  target_include_directories(kevra_json SYSTEM INTERFACE "${_include}")
  add_library(nlohmann_json::nlohmann_json ALIAS kevra_json)
endfunction()

# `cmake --install` of the Windows build gathers the deployable folder: the executable and
# everything it needs beside it (see DeployWindowsClient.cmake).
function(kevra_windows_deploy target)
  find_program(KEVRA_MINGW_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
  find_program(KEVRA_MINGW_STRIP NAMES x86_64-w64-mingw32-strip REQUIRED)
  find_program(KEVRA_QML_IMPORT_SCANNER NAMES qmlimportscanner
    PATHS "${QT_HOST_PATH}/lib/qt6/libexec" "${QT_HOST_PATH}/libexec" NO_DEFAULT_PATH REQUIRED)
  # Where Debian's mingw-w64 keeps libstdc++-6.dll and libgcc_s_seh-1.dll, and libwinpthread-1.dll.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
    OUTPUT_VARIABLE _libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(_gcc_dir "${_libgcc}" DIRECTORY)
  set(KEVRA_MINGW_RUNTIME_DIRS "${_gcc_dir};/usr/x86_64-w64-mingw32/lib"
    CACHE STRING "Folders holding the mingw runtime DLLs that the client ships with")
  set(KEVRA_WINDOWS_PLUGINS
    platforms/qwindows.dll          # the window system
    tls/qschannelbackend.dll        # https to the feature-flag service and the backend
    imageformats/qsvg.dll           # the country flags
    CACHE STRING "Qt plugins the Windows client ships with")

  install(TARGETS ${target} RUNTIME DESTINATION .)
  install(CODE "
    set(DEPLOY_DIR \"\${CMAKE_INSTALL_PREFIX}\")
    set(QT_PREFIX \"${KEVRA_WINDOWS_QT}\")
    set(QML_SOURCE_DIR \"${PROJECT_SOURCE_DIR}/src/app\")
    set(IMPORT_SCANNER \"${KEVRA_QML_IMPORT_SCANNER}\")
    set(OBJDUMP \"${KEVRA_MINGW_OBJDUMP}\")
    set(STRIP \"${KEVRA_MINGW_STRIP}\")
    set(RUNTIME_DIRS \"${KEVRA_MINGW_RUNTIME_DIRS}\")
    set(PLUGINS \"${KEVRA_WINDOWS_PLUGINS}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/DeployWindowsClient.cmake\")
  ")

  kevra_windows_package()
endfunction()
