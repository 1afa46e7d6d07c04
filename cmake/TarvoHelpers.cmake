# tarvo_add_tests(<name> LIBS <targets...> [SOURCES <files...>])
# Builds every *.cpp of the calling folder's tests/ into one GoogleTest program.
function(tarvo_add_tests name)
  if(NOT TARVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS;SOURCES" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  add_executable(${name} ${_srcs} ${T_SOURCES})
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
