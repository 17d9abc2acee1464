# Helpers every library folder uses, so that the rules (include root, test registration,
# the check that no test source is left out of the build) live in one place.

# store_add_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library whose headers are included as "folder/file.h" from the repository root.
function(store_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# store_add_test_support(<name> SOURCES ... DEPS ...)
# A static library of test fixtures and fakes that several test executables share, compiled once
# instead of once per executable; built only with the tests (it links GoogleTest and GoogleMock).
function(store_add_test_support name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT STORE_BUILD_TESTS)
    return()
  endif()
  store_add_library(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS} GTest::gmock GTest::gtest)
endfunction()

# store_add_tests(<name> SOURCES ... DEPS ...)
# One GoogleTest executable per library; each of its suites is registered with CTest.
function(store_add_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT STORE_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  # Each GoogleTest suite becomes one CTest test, listed from the executable after every build.
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${name}> -D TEST_PREFIX=${name}
            -D CTEST_FILE=${ctest_file} -D COST_FILE=${PROJECT_SOURCE_DIR}/cmake/test_costs.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/RegisterTestSuites.cmake
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ctest_file})
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY STORE_BUILT_TEST_SOURCES ${abs})
  endforeach()
endfunction()

# Fails the configure step when a *_test.cpp exists that no test target builds.
function(store_check_all_tests_built)
  file(GLOB_RECURSE all_tests LIST_DIRECTORIES false
       RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/*_test.cpp)
  get_property(built GLOBAL PROPERTY STORE_BUILT_TEST_SOURCES)
  set(missing "")
  foreach(rel IN LISTS all_tests)
    if(rel MATCHES "^(build|out)[^/]*/")
      continue()
    endif()
    set(abs ${PROJECT_SOURCE_DIR}/${rel})
    if(NOT abs IN_LIST built)
      list(APPEND missing ${rel})
    endif()
  endforeach()
  if(missing)
    message(FATAL_ERROR "Test sources not built by any target: ${missing}")
  endif()
endfunction()
