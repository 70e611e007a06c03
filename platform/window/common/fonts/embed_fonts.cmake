# Writes OUTPUT: a C++ source holding the bytes of SANS and MONO (TrueType files) as arrays,
# behind the functions declared in platform/window/common/fonts.hpp.
function(byte_array var file)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" length)
  if(length EQUAL 0)
    message(FATAL_ERROR "Font file ${file} is empty or missing")
  endif()
  # 32 bytes a line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  set(${var} "${bytes}" PARENT_SCOPE)
endfunction()

byte_array(sans "${SANS}")
byte_array(mono "${MONO}")
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${SANS} and ${MONO}; do not edit.
#include \"platform/window/common/fonts.hpp\"

namespace tonvera::window {

namespace {
const unsigned char SANS[] = {
${sans}};
const unsigned char MONO[] = {
${mono}};
}  // namespace

std::span<const unsigned char> dejavu_sans() { return SANS; }
std::span<const unsigned char> dejavu_sans_mono() { return MONO; }

}  // namespace tonvera::window
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
