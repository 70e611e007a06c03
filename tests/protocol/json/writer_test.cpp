/*
 * Checks the JSON writing helpers: append_string's escaping, float_text's shortest text for a
 * float, and PrettyObject's two-space indented output with keys in byte order. Each finite float
 * text is read back through read_number and must give the same float.
 */
#include "protocol/json/json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tonvera::json {
namespace {

TEST(JsonWriter, EscapesLikeTheWireFormats) {
    struct Case {
        std::string_view in, out;
    };
    // The explicit length 3 keeps the trailing NUL byte in the input. DEL (0x7F) and valid UTF-8
    // pass through unescaped, while the invalid byte FF becomes EF BF BD, the UTF-8 form of
    // U+FFFD.
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string_view("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
        {"\x7f caf\xC3\xA9 \xE2\x80\xA6", "\"\x7f caf\xC3\xA9 \xE2\x80\xA6\""},
        {"bad \xFF", "\"bad \xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        std::string out;
        append_string(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

TEST(JsonWriter, FloatTextIsShortestWithWholeNumbersMarked) {
    struct Case {
        float in;
        std::string_view out;
    };
    const Case cases[] = {
        {-6.0f, "-6.0"},
        {1.0f, "1.0"},
        {1.25f, "1.25"},
        {0.1f, "0.1"},
        {25.0f, "25.0"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {-30.0f, "-30.0"},
        {-12.345f, "-12.345"},
        // Written out down to a millionth and up to 13 digits before the point; beyond, the
        // exponent carries no plus sign and no leading zeros.
        {1e-6f, "0.000001"},
        {1.5e-6f, "0.0000015"},
        {1e-7f, "1e-7"},
        {-2.5e-7f, "-2.5e-7"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e13"},
        {1e16f, "1e16"},
        {1.5e16f, "1.5e16"},
        {std::numeric_limits<float>::max(), "3.4028235e38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::numeric_limits<float>::min(), "1.1754944e-38"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(float_text(c.in), c.out) << c.in;
        // NaN and the infinities have no JSON number form and are written as null, so there is
        // nothing to read back.
        if (c.out == "null") continue;
        // The text reads back to the same float.
        const auto back = read_number(c.out);
        ASSERT_TRUE(back.has_value()) << c.out;
        // The text is read as a double and narrowed to float, and must land on the original value.
        EXPECT_EQ(static_cast<float>(*back), c.in) << c.out;
    }
}

TEST(JsonWriter, PrettyObjectSortsKeysByBytes) {
    PrettyObject body;
    body.add("pollSecret", std::string("s"))
        .add("label", std::string("pc"))
        .add("code", std::string("C"));
    // Byte order puts "code" before "label" before "pollSecret", whatever order they were added
    // in.
    EXPECT_EQ(body.text(),
              "{\n  \"code\": \"C\",\n  \"label\": \"pc\",\n  \"pollSecret\": \"s\"\n}");
    EXPECT_EQ(PrettyObject().add("resume", true).text(), "{\n  \"resume\": true\n}");
    // The braces, two newlines, two spaces of indent, the 8-byte quoted key, ": " and "true" add
    // up to 20 bytes.
    EXPECT_EQ(PrettyObject().add("resume", true).text().size(), 20u);
    // An empty object is written on one line with no newline.
    EXPECT_EQ(PrettyObject().text(), "{}");
    // A string literal value is written as a JSON string.
    EXPECT_EQ(PrettyObject().add("note", "text").text(), "{\n  \"note\": \"text\"\n}");
}

}  // namespace
}  // namespace tonvera::json
