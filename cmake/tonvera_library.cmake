include(tonvera_windows)

# tonvera_library(<name> DIRS <folder>... [EXCLUDE <regex>] [LIBS <target>...])
#
# A static, position-independent library made of every .cpp below the given folders, less
# those whose absolute path matches EXCLUDE (picked up at configure time, so adding a file
# needs no edit here). Sources are included from the repository root:
# #include "plugin/capture/ring.hpp".
function(tonvera_library name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DIRS;LIBS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    # Normalised, so that EXCLUDE sees ".../format/module/x.cpp", not ".../format/./module/x.cpp".
    get_filename_component(root ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ABSOLUTE)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${root}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  set(kept "")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    tonvera_in_this_build(${relative} in_build)
    if(in_build)
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(sources ${kept})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE tonvera_warnings)
  else()
    # Nothing written yet: an interface target keeps dependants linking.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# tonvera_test(<name> SOURCES <file>... [LIBS <target>...] [LABELS <label>...]
#              [TIMEOUT <seconds>] [NO_MAIN])
#
# A GoogleTest executable registered with CTest. Label "threaded" marks the tests that the
# ThreadSanitizer build runs; "window" those that need an X server (they start Xvfb).
function(tonvera_test name)
  cmake_parse_arguments(ARG "NO_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(WIN32 AND name IN_LIST TONVERA_WINDOWS_LEFT_OUT_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest tonvera_warnings)
  if(NOT ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE tonvera_test_main)
    if(WIN32)
      # Beside the program, where Windows looks for the DLLs a program imports.
      add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:tonvera_exit_report>
                $<TARGET_FILE_DIR:${name}>)
    endif()
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set(filter "")
  if(WIN32 AND DEFINED TONVERA_WINDOWS_LEFT_OUT_CASES_${name})
    set(filter "--gtest_filter=-${TONVERA_WINDOWS_LEFT_OUT_CASES_${name}}")
  endif()
  add_test(NAME ${name} COMMAND ${name} ${filter})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(WIN32 AND name IN_LIST TONVERA_WINDOWS_SERIAL_TESTS)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
  # The sanitizers' settings travel with the test, so a plain ctest run judges as CI does.
  if(TONVERA_SANITIZE STREQUAL "address")
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0;ASAN_OPTIONS=detect_stack_use_after_return=1:strict_string_checks=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  elseif(TONVERA_SANITIZE STREQUAL "thread")
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/tsan.supp:halt_on_error=1:second_deadlock_stack=1")
  endif()
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
