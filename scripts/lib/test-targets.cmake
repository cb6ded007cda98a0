# The build targets that a ctest run needs: one per test, its program (a path inside the build
# tree, which the Ninja generator names as a target of its own). Building it builds all it
# depends on, the programs and libraries its tests start or load at run time included, since
# each test declares those (add_dependencies). A test that GoogleTest's discovery has not listed
# yet stands as "<target>_NOT_BUILT": its target is built instead.
#
#   ctest <the run's selection> --show-only=json-v1 > tests.json
#   cmake -DTESTS_JSON=tests.json -DBUILD_DIR=<build tree> -DOUTPUT=<file> -P scripts/lib/test-targets.cmake
#
# ctest selects the tests (presets, -R, -E), but names their programs only once they exist, so
# the programs are read from the build tree's test files (CTestTestfile.cmake), whose commands
# are defined here to record them. Writes the targets to OUTPUT, one a line. Fails on a
# selected test whose program lies outside the build tree and is not installed either.
cmake_minimum_required(VERSION 3.25)

foreach(variable TESTS_JSON BUILD_DIR OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "test-targets.cmake: -D${variable}=... is missing")
  endif()
endforeach()
file(REAL_PATH "${BUILD_DIR}" build_dir)

# The commands of the test files, recording each test's program. A test started through a
# wrapper (xvfb-run and its options) names its program, inside the build tree, further on.
function(add_test name program)
  foreach(argument IN ITEMS "${program}" ${ARGN})
    string(FIND "${argument}" "${build_dir}/" at)
    if(at EQUAL 0)
      set_property(GLOBAL PROPERTY "kevra_test_program:${name}" "${argument}")
      return()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY "kevra_test_program:${name}" "${program}")
endfunction()
function(set_tests_properties)
endfunction()
function(set_directory_properties)
endfunction()
function(subdirs)
  get_property(directory GLOBAL PROPERTY kevra_test_directory)
  foreach(subdirectory IN LISTS ARGN)
    if(IS_ABSOLUTE "${subdirectory}")
      set(next "${subdirectory}")
    else()
      set(next "${directory}/${subdirectory}")
    endif()
    if(EXISTS "${next}/CTestTestfile.cmake")
      set_property(GLOBAL PROPERTY kevra_test_directory "${next}")
      include("${next}/CTestTestfile.cmake")
      set_property(GLOBAL PROPERTY kevra_test_directory "${directory}")
    endif()
  endforeach()
endfunction()
subdirs("${build_dir}")

file(READ "${TESTS_JSON}" json)
string(JSON count LENGTH "${json}" tests)
set(targets)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON name GET "${json}" tests ${index} name)
    get_property(program GLOBAL PROPERTY "kevra_test_program:${name}")
    if(program STREQUAL "")
      message(FATAL_ERROR "test-targets.cmake: the build tree's test files do not define the test ${name}")
    endif()
    if(NOT IS_ABSOLUTE "${program}" AND program MATCHES "^(.+)_NOT_BUILT$")
      list(APPEND targets "${CMAKE_MATCH_1}")
      continue()
    endif()
    file(REAL_PATH "${program}" program)
    string(FIND "${program}" "${build_dir}/" at)
    if(at EQUAL 0)
      file(RELATIVE_PATH target "${build_dir}" "${program}")
      list(APPEND targets "${target}")
    elseif(NOT EXISTS "${program}")
      message(FATAL_ERROR "test-targets.cmake: the test ${name} runs ${program}, which is neither built here nor installed")
    endif()
  endforeach()
endif()
list(REMOVE_DUPLICATES targets)
list(JOIN targets "\n" lines)
file(WRITE "${OUTPUT}" "${lines}\n")
