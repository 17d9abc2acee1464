# Writes a CTest file that registers one test per GoogleTest suite of a test executable.
# Run after the executable is built:
#   cmake -D TEST_EXECUTABLE=<path> -D TEST_PREFIX=<name> -D CTEST_FILE=<path> -P RegisterTestSuites.cmake
# A suite runs as one process (--gtest_filter=Suite.*): starting a sanitized executable costs far
# more than most of its tests, so one process per test would spend most of a run starting up.
cmake_minimum_required(VERSION 3.25)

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
set(content "")
foreach(line IN LISTS lines)
  # A suite line starts in the first column and ends its name with "."; test lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    set(name "${TEST_PREFIX}.${suite}")
    string(APPEND content
      "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT 900)\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
