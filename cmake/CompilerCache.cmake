# What the compiler cache needs, in one place: everything here only lets ccache reuse objects
# between build trees and clones, and none of it changes what is built. -DKEVRA_CCACHE=OFF (or a
# machine without ccache) turns all of it off; the precompiled headers, which stand on their own,
# have their switch in PrecompiledHeaders.cmake (KEVRA_PRECOMPILED_HEADERS).
#
# kevra_compiler_cache_launcher()   before the first target: compiles through ccache.
# kevra_compiler_cache_qt()         once Qt is found: keeps clone-specific text out of what the
#                                   compiler sees (Qt Test's folder definitions, rcc's and
#                                   qmlcachegen's output).

option(KEVRA_CCACHE "Compile through ccache when it is installed" ON)
find_program(KEVRA_CCACHE_PROGRAM ccache)

# Paths are hashed relative to the source tree and the compile directory not at all, so that
# clones share hits (their debug information may then name another clone's folder); the
# precompiled headers need the sloppiness settings to be cached at all. The cache's own directory
# lies outside the clone.
macro(kevra_compiler_cache_launcher)
  if(KEVRA_CCACHE AND KEVRA_CCACHE_PROGRAM)
    set(_kevra_launcher ${CMAKE_COMMAND} -E env
        "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}"
        "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
        "CCACHE_NOHASHDIR=1"
        ${KEVRA_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${_kevra_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_kevra_launcher})
  endif()
endmacro()

macro(kevra_compiler_cache_qt)
  if(TARGET Qt6::Test)
    # Qt Test defines the test's source and build folders, as absolute paths, on every file
    # of a test (for QFINDTESTDATA, which no test here uses). With the clone's path in every
    # compile command, no two clones could share a cached object of a test.
    get_target_property(_kevra_test_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
    list(FILTER _kevra_test_definitions EXCLUDE REGEX "^QT_TESTCASE_(BUILD|SOURCE)DIR=")
    set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${_kevra_test_definitions}")
  endif()
  if(_kevra_launcher)
    # rcc and qmlcachegen through wrappers that make their output the same in every clone.
    include(StableQtGenerators)
  endif()
endmacro()
