# tarvo_batch_sources(<targets...>)
# Compiles each target's sources in batches of eight (a unity build): under
# the sanitizers most of a source's time goes to the standard library, Qt and
# GoogleTest code it parses and instantiates, which a batch does once instead
# of once per file. Targets that do not exist (tests not built) are passed
# over.
function(tarvo_batch_sources)
  foreach(_target ${ARGN})
    if(TARGET ${_target})
      set_target_properties(${_target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
      # GCC takes every source after a batch's first for a header, and warns
      # that a class built on a type of its file's unnamed namespace would
      # differ between the files including it; no other file does.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${_target} PRIVATE -Wno-subobject-linkage)
      endif()
    endif()
  endforeach()
endfunction()

# tarvo_all_targets(<variable> <directory>)
# The targets of the directory and of the folders below it.
function(tarvo_all_targets var dir)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_subdir ${_subdirs})
    tarvo_all_targets(_below ${_subdir})
    list(APPEND _targets ${_below})
  endforeach()
  set(${var} ${_targets} PARENT_SCOPE)
endfunction()

# tarvo_batch_all_sources(<directory>)
# Batches every target of the directory and the folders below it that has
# more than one C++ source and no batching of its own (UNITY_BUILD unset),
# libraries and programs alike.
function(tarvo_batch_all_sources dir)
  tarvo_all_targets(_targets ${dir})
  foreach(_target ${_targets})
    get_target_property(_type ${_target} TYPE)
    get_target_property(_unity ${_target} UNITY_BUILD)
    if(NOT _type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$"
       OR _unity)
      continue()
    endif()
    get_target_property(_sources ${_target} SOURCES)
    list(FILTER _sources INCLUDE REGEX "\\.(cpp|cxx|cc)$")
    list(LENGTH _sources _count)
    if(_count GREATER 1)
      tarvo_batch_sources(${_target})
    endif()
  endforeach()
endfunction()

# tarvo_link_tests_without_pie(<directory>)
# Links every program of the directory and the folders below it that is built
# of test sources alone (each under a tests/ folder, beside the start-up
# checks a signed program carries) at a fixed address: the
# sanitized test processes, some 1,300 a run, then start in two thirds of the
# time, having far fewer relocations to apply. The code stays compiled
# position independent, as Qt's libraries require of code using them; the
# installed programs keep their random placement.
function(tarvo_link_tests_without_pie dir)
  tarvo_all_targets(_targets ${dir})
  string(REGEX REPLACE "[][\\.+*?^$()|{}]" "\\\\\\0" _root "${CMAKE_SOURCE_DIR}")
  foreach(_target ${_targets})
    get_target_property(_type ${_target} TYPE)
    if(NOT _type STREQUAL "EXECUTABLE")
      continue()
    endif()
    get_target_property(_sources ${_target} SOURCES)
    get_target_property(_source_dir ${_target} SOURCE_DIR)
    list(FILTER _sources INCLUDE REGEX "\\.(c|cpp|cxx|cc)$")
    list(TRANSFORM _sources PREPEND "${_source_dir}/" REGEX "^[^/]")
    set(_others ${_sources})
    list(FILTER _others EXCLUDE REGEX "^${_root}/(([^/]+/)*tests|platform/codesign/start)/")
    if(_sources AND NOT _others)
      target_link_options(${_target} PRIVATE -no-pie)
    endif()
  endforeach()
endfunction()

# tarvo_add_test_programs(<executable> SOURCES <files...> LIBS <targets...>
#                         TESTS <ctest name> <program> [<ctest name> <program>...])
# One executable of several test programs (see
# platform/foundation/testing/TestPrograms.h), its sources compiled in
# batches and linked once; each program is the ctest case named before it,
# run in a process of its own.
function(tarvo_add_test_programs name)
  if(NOT TARVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;TESTS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tarvo_test_programs)
  tarvo_batch_sources(${name})
  while(T_TESTS)
    list(POP_FRONT T_TESTS _test _program)
    add_test(NAME ${_test} COMMAND ${name} ${_program})
    set_tests_properties(${_test} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TARVO_LOG_STDERR=0")
  endwhile()
endfunction()

# tarvo_add_tests(<name> LIBS <targets...> [SOURCES <files...>])
# Builds every *.cpp of the calling folder's tests/ into one GoogleTest
# program, its sources compiled in batches (tarvo_batch_sources).
function(tarvo_add_tests name)
  if(NOT TARVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS;SOURCES" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  add_executable(${name} ${_srcs} ${T_SOURCES})
  tarvo_batch_sources(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock tarvo_test_home)
  if(NOT "${T_SOURCES}${_srcs}" MATCHES "main\\.cpp")
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    TARVO_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    TARVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${name}."
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TARVO_LOG_STDERR=0")
endfunction()

# tarvo_add_qt_test(<target>)
# A Qt Test program as one ctest case. It gets the private temporary and home
# folders every GoogleTest program gets, so the toolkit's runtime folder and
# the user defaults it writes stay inside them.
function(tarvo_add_qt_test name)
  target_link_libraries(${name} PRIVATE tarvo_test_home)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TARVO_LOG_STDERR=0")
endfunction()

# tarvo_add_fuzz_replay_test(<target> <test name> <folders...>)
# A test that runs the fuzz target over every file of the folders (those that
# exist): the seeds, and the saved crash inputs that must no longer crash.
# Files are named one by one, since a libFuzzer program would take a folder
# for a corpus to grow.
function(tarvo_add_fuzz_replay_test target test)
  if(NOT TARVO_BUILD_TESTS)
    return()
  endif()
  set(_inputs)
  foreach(_dir ${ARGN})
    file(GLOB _files CONFIGURE_DEPENDS ${_dir}/*)
    list(SORT _files)
    list(APPEND _inputs ${_files})
  endforeach()
  if(NOT _inputs)
    message(FATAL_ERROR "${test}: no inputs in ${ARGN}")
  endif()
  add_test(NAME ${test} COMMAND ${target} ${_inputs})
  set_tests_properties(${test} PROPERTIES ENVIRONMENT "TARVO_LOG_STDERR=0")
endfunction()
