# Writes a CTest file that registers one test per GoogleTest suite of a test executable.
# Run after the executable is built:
#   cmake -D TEST_EXECUTABLE=<path> -D TEST_PREFIX=<name> -D CTEST_FILE=<path>
#         [-D COST_FILE=<path>] -P RegisterTestSuites.cmake
# A suite runs as one process (--gtest_filter=Suite.*): starting a sanitized executable costs far
# more than most of its tests, so one process per test would spend most of a run starting up.
# Each suite gets a COST, and CTest starts the costliest first, so that the last minutes of a
# parallel run do not wait for one long suite on one core: its seconds in a sanitized run where
# COST_FILE (cmake/test_costs.txt) names it, in lines of "<test> <runs> <seconds>" as CTest keeps
# them in Testing/Temporary/CTestCostData.txt; otherwise its number of tests, the best guess
# before it has run. CTest's own record of a build folder's runs takes over from the second run.
cmake_minimum_required(VERSION 3.25)

set(costs "")
if(COST_FILE AND EXISTS "${COST_FILE}")
  file(STRINGS "${COST_FILE}" costs REGEX "^${TEST_PREFIX}\\.[^ ]+ [0-9]+ [0-9.]+$")
endif()
foreach(entry IN LISTS costs)
  if(entry MATCHES "^([^ ]+) [0-9]+ ([0-9.]+)$")
    set("cost_${CMAKE_MATCH_1}" ${CMAKE_MATCH_2})
  endif()
endforeach()

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result
  TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
# A suite line starts in the first column and ends its name with "."; its tests follow indented.
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set("tests_${suite}" 0)
  elseif(line MATCHES "^  [^ ]" AND suites)
    math(EXPR "tests_${suite}" "${tests_${suite}} + 1")
  endif()
endforeach()
set(content "")
foreach(suite IN LISTS suites)
  set(name "${TEST_PREFIX}.${suite}")
  set(cost ${tests_${suite}})
  if(DEFINED "cost_${name}")
    set(cost ${cost_${name}})
  endif()
  string(APPEND content
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT 900 COST ${cost})\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
