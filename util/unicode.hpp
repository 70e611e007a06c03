// UTF-8 and Unicode helpers: white space as Unicode defines it (not the C locale's),
// validation, and decoding with U+FFFD in place of invalid sequences.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tonvera::util {

// Unicode's White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_whitespace(char32_t c);

// The text without Unicode white space at either end. Bytes that are not valid UTF-8 are
// never white space; the result is a view into text.
std::string_view trim_unicode_whitespace(std::string_view text);

// JSON's white space only: space, tab, line feed, carriage return.
bool is_json_whitespace(char c);

bool is_valid_utf8(std::string_view bytes);
// Length of the longest prefix of bytes that is valid UTF-8 (bytes.size() when all of it is).
std::size_t utf8_valid_up_to(std::string_view bytes);

// Decodes bytes as UTF-8, replacing every maximal invalid subsequence by one U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Length of the longest prefix of text that ends on a character boundary and is at most
// max_bytes long (text is valid UTF-8).
std::size_t floor_char_boundary(std::string_view text, std::size_t max_bytes);
// Smallest index at or after index that is a character boundary of text (valid UTF-8).
std::size_t ceil_char_boundary(std::string_view text, std::size_t index);

}  // namespace tonvera::util
