# Cross build for Windows x64 with Debian's mingw-w64 (posix thread model: the win32 one lacks
# std::thread). Everything is linked statically, so the executables and DLLs run under Wine or
# on Windows without the mingw runtime DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KEVRA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KEVRA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KEVRA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KEVRA_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KEVRA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# try_compile projects see the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KEVRA_WINDOWS_QT)
if(KEVRA_WINDOWS_QT)
  # The whole client: Qt for mingw-w64 in a prefix of its own (KEVRA_WINDOWS_QT), with the host's
  # own Qt tools (moc, rcc, qmlcachegen, ...). Qt's DLLs bring the mingw runtime DLLs with them,
  # so the client links them too instead of a second, static copy.
  list(APPEND CMAKE_FIND_ROOT_PATH ${KEVRA_WINDOWS_QT})
  list(APPEND CMAKE_PREFIX_PATH ${KEVRA_WINDOWS_QT})
  set(QT_HOST_PATH /usr CACHE PATH "Prefix of the host's Qt tools")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "CMake packages of the host's Qt")
else()
  # Static libgcc, libstdc++ and winpthread.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
endif()

# ctest runs the cross-built tests under Wine when it is installed.
find_program(KEVRA_WINE_PROGRAM NAMES wine)
if(KEVRA_WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KEVRA_WINE_PROGRAM})
endif()
