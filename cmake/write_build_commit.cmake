# Writes OUTPUT with the commit id: OVERRIDE when given, else the checkout's HEAD,
# else 40 zeros (a tree without git metadata).
set(commit "${OVERRIDE}")
if(commit STREQUAL "")
  execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --verify HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0 OR NOT commit MATCHES "^[0-9a-f]+$")
    set(commit "0000000000000000000000000000000000000000")
  endif()
endif()
string(LENGTH "${commit}" len)
if(NOT len EQUAL 40)
  set(commit "0000000000000000000000000000000000000000")
endif()

set(text "// Generated at build time; do not edit.\n#include \"tonvera/build_config.hpp\"\n\nnamespace tonvera::build {\nconst std::string_view BUILD_COMMIT = \"${commit}\";\n}\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
