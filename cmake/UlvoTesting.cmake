find_package(GTest REQUIRED)
include(GoogleTest)

# Tests labelled "tsan" also run in the ThreadSanitizer build, which builds
# only these.
add_custom_target(tsan_tests)

# ulvo_add_test(<name> SOURCES <files...> LIBS <libs...> [LABELS <labels...>] [ENV <VAR=value...>])
# One executable per test file group; CTest runs it as one test.
function(ulvo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set(env "ULVO_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp" "ULVO_RUNTIME_DIR=${ULVO_RUNTIME_DIR}" ${ARG_ENV})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    if("tsan" IN_LIST ARG_LABELS)
      add_dependencies(tsan_tests ${name})
    endif()
  endif()
endfunction()

# Adds every subfolder that has a CMakeLists.txt.
function(ulvo_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
