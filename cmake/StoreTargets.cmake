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
  set_target_properties(${name} PROPERTIES STORE_TEST_CODE ON)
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
  set_target_properties(${name} PROPERTIES STORE_TEST_CODE ON)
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

# store_unity_batches()
# With STORE_UNITY on (the full builds of scripts/test), compiles the targets of the project in
# batches: a batch is one translation unit that includes up to STORE_UNITY_BATCH_SIZE sources of
# one folder, so the headers they share are parsed, and the inline code they share is generated,
# once per batch instead of once per file. A batch never mixes folders: the files of a folder
# share their support headers, and a file added to a folder moves the batches of that folder only.
# Sources with compile definitions of their own, and generated ones, are compiled on their own.
# The application's window libraries (app/, platform/gui) stay file by file: each window's file
# keeps the same few names of its own (its settings section, its form name, its columns); their
# tests are batched. Their files parse the same heavy headers (Qt's widgets, the table store's
# components) for most of their compile time, so those headers are precompiled once per library.
# Called once, at the end of the top-level CMakeLists.txt, so that sources added to a target
# with target_sources() are batched as well. What a source may not define so that batches keep
# compiling is in docs/architecture.md ("Unity builds").
function(store_unity_batches)
  if(NOT STORE_UNITY)
    return()
  endif()
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(test_code ${target} STORE_TEST_CODE)
      if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        continue()
      endif()
      if(NOT test_code AND dir MATCHES "^${PROJECT_SOURCE_DIR}/(app|platform/gui)(/|$)")
        store_precompiled_headers_of(${target} ${dir})
        continue()
      endif()
      store_unity_batches_of(${target})
    endforeach()
  endwhile()
endfunction()

# Puts the C++ sources of one target into folder batches (UNITY_GROUP "<folder>_<n>").
function(store_unity_batches_of target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(batched 0)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.cpp$" OR src MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${source_dir})
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${abs}" NORMALIZE in_sources)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${abs}" NORMALIZE in_build)
    if(NOT in_sources OR in_build)
      # Generated sources (the parser tables), made in the build folder, which may lie inside the
      # source tree (build/test), each define the same table names.
      set_source_files_properties(${abs} TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    get_filename_component(folder ${abs} DIRECTORY)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${folder})
    string(MAKE_C_IDENTIFIER "${rel}" key)
    if(NOT DEFINED count_${key})
      set(count_${key} 0)
    endif()
    math(EXPR batch "${count_${key}} / ${STORE_UNITY_BATCH_SIZE}")
    math(EXPR count_${key} "${count_${key}} + 1")
    set_source_files_properties(${abs} TARGET_DIRECTORY ${target}
      PROPERTIES UNITY_GROUP "${key}_${batch}")
    set(batched 1)
  endforeach()
  if(batched)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  endif()
endfunction()

# Precompiles the headers most files of an application or window library parse (about two thirds
# of such a file's compile time): the standard containers, Qt's widgets in the window libraries
# (named *_gui), and the table store's components under app/. The precompiled header is included
# ahead of every source of the library, so a source may not define a macro before its includes
# that would change them (see "Unity builds" in docs/architecture.md). A library of fewer than
# four sources compiles faster without one (the header costs about one source's compile).
function(store_precompiled_headers_of target dir)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(count LESS 4)
    return()
  endif()
  set(headers <algorithm> <functional> <map> <memory> <string> <utility> <vector>)
  if(target MATCHES "(^|_)gui$")
    list(APPEND headers <QDialog> <QLabel> <QLineEdit> <QMainWindow> <QMenuBar> <QPushButton>
         <QWidget>)
  endif()
  if(dir MATCHES "^${PROJECT_SOURCE_DIR}/app(/|$)")
    list(APPEND headers [["tablestore/components/store_session.h"]]
         [["general/general_state.h"]] [["platform/data/field.h"]])
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
