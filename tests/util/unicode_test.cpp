/*
 * Tests the UTF-8 helpers. Trimming removes only Unicode white space and stops at invalid bytes.
 * Lossy decoding replaces each maximal invalid subpart with U+FFFD. The tests also cover the
 * valid-prefix length and the moves of an offset to a character boundary.
 */
#include "util/unicode.hpp"

#include <gtest/gtest.h>

namespace tonvera::util {
namespace {

TEST(Unicode, TrimsUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"  https://x/  ", "https://x/"},
        {"\t\n\v\f\r a \r\n", "a"},
        {"\u00A0\u3000a b\u2029\u205F", "a b"},
        {"\u200Ba\u200B", "\u200Ba\u200B"},  // zero-width space is not white space
        {"   ", ""},
        {"", ""},
        {"\xFF a \xFF", "\xFF a \xFF"},
        {" \xFF ", "\xFF"},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
}

TEST(Unicode, LossyDecodingReplacesMaximalSubparts) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"a\xFFz", "a\uFFFDz"},
        {"\xE2\x80", "\uFFFD"},  // cut three-byte sequence: one replacement
        {"\xE2\x80\xA6", "\u2026"},
        {"\xF0\x9F\x8E", "\uFFFD"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogates are invalid byte by byte
        {"\xC0\xAF", "\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_utf8_lossy(c.in), c.out);
        // Text is valid exactly when lossy decoding leaves it unchanged.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
    // "ab", the three-byte ellipsis and "c" make 6 valid bytes; the cut sequence that follows
    // stops the count.
    EXPECT_EQ(utf8_valid_up_to("ab\xE2\x80\xA6"
                               "c\xE2\x80z"),
              6u);
    EXPECT_EQ(utf8_valid_up_to("\xFF"), 0u);
    EXPECT_EQ(utf8_valid_up_to("caf\xC3\xA9"), 5u);
}

TEST(Unicode, CharBoundaries) {
    const std::string_view text = "a\u2026b";  // 1 + 3 + 1 bytes
    // Offset 2 lies inside the ellipsis at bytes 1–3, so the ceiling moves to 4; offset 9 past the
    // end clamps to the size, 5.
    EXPECT_EQ(ceil_char_boundary(text, 2), 4u);
    EXPECT_EQ(ceil_char_boundary(text, 1), 1u);
    EXPECT_EQ(ceil_char_boundary(text, 9), 5u);
    EXPECT_EQ(floor_char_boundary(text, 3), 1u);
    EXPECT_EQ(floor_char_boundary(text, 4), 4u);
}

}  // namespace
}  // namespace tonvera::util
