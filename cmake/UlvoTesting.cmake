find_package(GTest REQUIRED)
include(GoogleTest)

# Test and benchmark executables find the program's run-time folders (lut/,
# filters/, gui/) beside them, as the program does beside itself.
foreach(dir tests bench)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/${dir})
  foreach(folder lut filters gui)
    if(NOT EXISTS ${CMAKE_BINARY_DIR}/${dir}/${folder})
      file(CREATE_LINK ${ULVO_RUNTIME_DIR}/${folder} ${CMAKE_BINARY_DIR}/${dir}/${folder} SYMBOLIC)
    endif()
  endforeach()
endforeach()

# Tests labelled "tsan" also run in the ThreadSanitizer build, which builds
# only these.
add_custom_target(tsan_tests)

# ulvo_add_test(<name> SOURCES <files...> LIBS <libs...> [LABELS <labels...>] [ENV <VAR=value...>]
#               [RUNNER <command...>])
# One executable per test file group; CTest runs it as one test, through
# the runner command when one is given (a virtual X server, say).
function(ulvo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENV;RUNNER" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(ULVO_SANITIZE MATCHES address)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/leakcheckatend.cpp)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(ARG_RUNNER)
    add_test(NAME ${name} COMMAND ${ARG_RUNNER} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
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
    if(NOT child STREQUAL "support" AND IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# ulvo_add_test_folder(<prefix> LIBS <libs...>)
# Every test_<name>.cpp of the calling folder becomes the test <prefix>_<name>.
# A line "// ctest-labels: tsan;slow" in a file gives its test those labels.
function(ulvo_add_test_folder prefix)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  list(SORT files)
  foreach(file IN LISTS files)
    get_filename_component(stem ${file} NAME_WE)
    string(REGEX REPLACE "^test_" "" stem ${stem})
    file(STRINGS ${file} label_lines REGEX "^// ctest-labels:")
    set(labels "")
    if(label_lines)
      list(GET label_lines 0 first)
      string(REGEX REPLACE "^// ctest-labels:[ ]*" "" labels "${first}")
      string(STRIP "${labels}" labels)
    endif()
    ulvo_add_test(${prefix}_${stem} SOURCES ${file} LIBS ${ARG_LIBS} test_support LABELS ${labels})
  endforeach()
endfunction()
