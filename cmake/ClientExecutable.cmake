# The executables of the client: src/main.cpp on the library kevra_interface and its QML module, each
# with the backend address built into it from a generated source of its own
# (built_in_backend.cpp.in, app/built_in_backend.h). The client itself (src/CMakeLists.txt) takes
# KEVRA_DEFAULT_BASE_URL; the end-to-end tests' copy (tests/e2e) is a second target with a
# loopback address, and nothing else sets them apart. On Windows each is a GUI program (no
# console window) with the icon and the version information.

# kevra_client_executable(<target> BASE_URL <url> [CHECK_URL <url>])
# CHECK_URL is the address the connection check fetches; KEVRA_CONNECTION_CHECK_URL without it.
function(kevra_client_executable target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "BASE_URL;CHECK_URL" "")
  if(NOT ARG_BASE_URL)
    message(FATAL_ERROR "kevra_client_executable(${target}): no BASE_URL")
  endif()
  if(NOT ARG_CHECK_URL)
    set(ARG_CHECK_URL "${KEVRA_CONNECTION_CHECK_URL}")
  endif()
  kevra_cpp_string_literal(KEVRA_BUILT_IN_BACKEND_LITERAL "${ARG_BASE_URL}")
  kevra_cpp_string_literal(KEVRA_BUILT_IN_CHECK_LITERAL "${ARG_CHECK_URL}")
  set(_backend_source ${CMAKE_CURRENT_BINARY_DIR}/${target}_built_in_backend.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/built_in_backend.cpp.in ${_backend_source} @ONLY)
  add_executable(${target}
    ${PROJECT_SOURCE_DIR}/src/main.cpp
    ${PROJECT_SOURCE_DIR}/src/app/built_in_backend.h
    ${_backend_source})
  target_link_libraries(${target} PRIVATE kevra_interface kevra_interfaceplugin)
  # A copy made among the tests compiles as the client does, without the tests' own options.
  get_directory_property(_client_options DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
  set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${_client_options}")
  if(WIN32)
    # The icon and the version information (from the product's facts, BuildSettings.cmake). A
    # resource compiled into the static library would never be linked: the executables take it.
    set(KEVRA_ICON_FILE ${PROJECT_SOURCE_DIR}/src/platform/windows/qt/kevra-vpn.ico)
    set(_resource ${PROJECT_BINARY_DIR}/generated/kevra-vpn.rc)
    configure_file(${PROJECT_SOURCE_DIR}/src/platform/windows/qt/kevra-vpn.rc.in ${_resource} @ONLY)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
    target_sources(${target} PRIVATE ${_resource})
  endif()
endfunction()
