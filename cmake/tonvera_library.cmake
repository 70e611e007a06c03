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
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest tonvera_warnings)
  if(NOT ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE tonvera_test_main)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
