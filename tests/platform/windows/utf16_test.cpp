/*
 * Checks UTF-8 to UTF-16 conversion in both directions, including surrogate pairs and embedded
 * zero characters. It also checks that invalid input becomes U+FFFD and that error_text gives a
 * single line for a system error code.
 */
#include "platform/windows/utf16.hpp"

#include <gtest/gtest.h>

#include <windows.h>

namespace tonvera::platform::windows {
namespace {

TEST(Utf16, ConvertsWholeCharactersBothWays) {
    struct Case {
        std::string utf8;
        std::wstring utf16;
    };
    const Case cases[] = {
        {"", L""},
        {"Tonvera\\logs", L"Tonvera\\logs"},
        {"caf\xC3\xA9 \xE2\x82\xAC", L"caf\u00E9 \u20AC"},
        {"\xF0\x9F\x8E\xB5", L"\U0001F3B5"},  // outside the BMP: a surrogate pair
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    // Each case is checked both ways. The embedded-zero case shows that lengths come from the
    // string size, not from a terminator.
    for (const Case& c : cases) {
        EXPECT_EQ(to_utf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(to_utf8(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(Utf16, ReplacesWhatCannotBeConverted) {
    // The byte 0xFF never occurs in UTF-8, and the high surrogate 0xD800 here has no partner. Each
    // becomes U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(to_utf16("a\xFF"
                       "b"),
              L"a\uFFFDb");
    EXPECT_EQ(to_utf8(std::wstring{L'a', wchar_t(0xD800), L'b'}),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(ErrorText, IsTheSystemsDescriptionOnOneLine) {
    const std::string text = error_text(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(text.find("error "), std::string::npos);
    // A code with no system description gives "error " followed by its decimal value; 0x2FFFFFFF
    // is 805306367.
    EXPECT_EQ(error_text(0x2FFFFFFF), "error 805306367");
}

}  // namespace
}  // namespace tonvera::platform::windows
