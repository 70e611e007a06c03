/*
 * Checks the JSON reader in two ways. The first is Record, which binds named fields to caller
 * variables with a presence rule and then reads one object from text; the second is read_number
 * and read_bool for a single scalar. The cases pin the exact error text with its line and column,
 * and show that the first problem met in reading order is the one reported. They also show that
 * unknown keys are skipped but still fully syntax-checked, that nesting stops at 127 levels, and
 * that a failed read leaves every bound variable as it was.
 */
#include "protocol/json/json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tonvera::json {
namespace {

// A record shaped like the service replies: two required fields and an optional one.
struct Probe {
    // The starting values act as markers: a test can tell a field left alone from one that was
    // written.
    std::string name = "unset";
    std::uint64_t count = 7;
    std::string note = "default";

    // Builds a new Record on each call, binding the three members by reference; on failure they
    // keep their earlier values, as FailureLeavesOutputsUntouched checks.
    std::expected<void, Error> read(std::string_view text) {
        return Record("Probe")
            .string("name", name, Presence::Required)
            .u64("count", count, Presence::Required)
            .string("note", note, Presence::Optional)
            .read(text);
    }
};

// Returns depth openers followed by depth closers, so nested("[", "]", 2) is "[[]]".
std::string nested(std::string_view open, std::string_view close, int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

TEST(JsonRecord, ReadsFieldsSkipsUnknownKeysAndKeepsDefaults) {
    Probe probe;
    ASSERT_TRUE(probe.read(R"({"name":"a","count":5})"));
    EXPECT_EQ(probe.name, "a");
    EXPECT_EQ(probe.count, 5u);
    // The optional note is absent here and keeps its default.
    EXPECT_EQ(probe.note, "default");

    // Keys in any order, escapes, white space around, unknown keys of every shape (repeated
    // unknown keys too), the largest u64.
    const std::string text =
        " \r\n{\"x\":[1,{\"a\":null}], \"count\" : 18446744073709551615,\n"
        "\"name\":\"\\u00e9\\ud83c\\udfb5\\\"\\/\\n\",\"x\":{},\"y\":-1.5e-3,"
        "\"note\":\"caf\xC3\xA9\"}\n\t";
    // The streamed message is evaluated only if the assertion fails, so the second read runs only
    // to fetch the error text.
    ASSERT_TRUE(probe.read(text)) << probe.read(text).error().text();
    EXPECT_EQ(probe.name, "\xC3\xA9\xF0\x9F\x8E\xB5\"/\n");
    // 18446744073709551615 is the largest u64 and is accepted; one more is refused below as a
    // floating point value.
    EXPECT_EQ(probe.count, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(probe.note, "caf\xC3\xA9");
}

TEST(JsonRecord, FailureLeavesOutputsUntouched) {
    Probe probe;
    // The record itself is complete and valid and only the trailing " x" fails, yet none of the
    // three fields is written, so values land only once the whole text is checked.
    ASSERT_FALSE(probe.read(R"({"name":"a","count":5,"note":"n"} x)"));
    EXPECT_EQ(probe.name, "unset");
    EXPECT_EQ(probe.count, 7u);
    EXPECT_EQ(probe.note, "default");
}

TEST(JsonRecord, RejectsWithTheFirstProblemInReadingOrder) {
    struct Case {
        std::string text;
        std::string_view error;
    };
    // Columns point at the last byte read when the problem is found. In
    // {"name":"a","count":1,"name":"b"} the second "name" key closes at column 28, so the
    // duplicate is caught before its value is read. A missing field is reported at the closing
    // brace, column 12 for {"name":"a"}, before any trailing text is looked at. Form feed and
    // vertical tab are not JSON white space, and a byte-order mark is not skipped.
    const Case cases[] = {
        // Not a record.
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \n ", "EOF while parsing a value at line 2 column 1"},
        {R"("x")", "invalid type: string \"x\", expected struct Probe at line 1 column 3"},
        {"5", "invalid type: integer `5`, expected struct Probe at line 1 column 1"},
        {"null", "invalid type: null, expected struct Probe at line 1 column 4"},
        {"true", "invalid type: boolean `true`, expected struct Probe at line 1 column 4"},
        {"[1]", "invalid type: sequence, expected struct Probe at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // byte-order mark
        {"\v{}", "expected value at line 1 column 1"},            // JSON's white space is narrower
        {"{\"name\":\"a\",\"count\":1}\f", "trailing characters at line 1 column 23"},
        // Keys.
        {R"({"name":"a","count":1,"name":"b"})", "duplicate field `name` at line 1 column 28"},
        {R"({"name":"a","name":)", "duplicate field `name` at line 1 column 18"},
        {"{\n  \"name\": \"a\",\n  \"count\": 1,\n  \"count\": 2\n}",
         "duplicate field `count` at line 4 column 9"},
        {R"({"name":"a"})", "missing field `count` at line 1 column 12"},
        {R"({"count":1})", "missing field `name` at line 1 column 11"},
        {R"({"Name":"a","count":1})", "missing field `name` at line 1 column 22"},
        {R"({"count":1} x)", "missing field `name` at line 1 column 11"},
        // Types.
        {R"({"name":null,"count":1})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"name":5,"count":1})",
         "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"name":{"a":1},"count":1})",
         "invalid type: map, expected a string at line 1 column 9"},
        {R"({"name":[],"count":1})",
         "invalid type: sequence, expected a string at line 1 column 9"},
        {R"({"name":"a","count":-1})",
         "invalid value: integer `-1`, expected u64 at line 1 column 22"},
        {R"({"name":"a","count":1.5})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 23"},
        {R"({"name":"a","count":1e3})",
         "invalid type: floating point `1000.0`, expected u64 at line 1 column 23"},
        {R"({"name":"a","count":-0})",
         "invalid type: floating point `-0.0`, expected u64 at line 1 column 22"},
        {R"({"name":"a","count":"5"})",
         "invalid type: string \"5\", expected u64 at line 1 column 23"},
        {R"({"name":"a","count":18446744073709551616})",
         "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 40"},
        // After the record.
        {R"({"name":"a","count":5} x)", "trailing characters at line 1 column 24"},
        {R"({"name":"a","count":5}{})", "trailing characters at line 1 column 23"},
        // Syntax, also inside skipped values.
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"({"name":"a",)", "EOF while parsing a value at line 1 column 12"},
        {R"({"name":"a",})", "trailing comma at line 1 column 13"},
        {R"({"name" "a"})", "expected `:` at line 1 column 9"},
        {R"({name:1})", "key must be a string at line 1 column 2"},
        {R"({"name":"a" "count":1})", "expected `,` or `}` at line 1 column 13"},
        {R"({"x":[1,]})", "trailing comma at line 1 column 9"},
        {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
        {R"({"x":[1)", "EOF while parsing a list at line 1 column 7"},
        {R"({"x":tru})", "expected ident at line 1 column 9"},
        {R"({"x":nul)", "EOF while parsing a value at line 1 column 8"},
        {R"({"x":01})", "invalid number at line 1 column 7"},
        {R"({"x":1.})", "invalid number at line 1 column 8"},
        {R"({"x":-})", "invalid number at line 1 column 7"},
        {R"({"x":+1})", "expected value at line 1 column 6"},
        {R"({"x":1e400})", "number out of range at line 1 column 10"},
        {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
        {R"({"x":"\u12g4"})", "invalid escape at line 1 column 11"},
        {R"({"x":"\ud800"})", "unexpected end of hex escape at line 1 column 13"},
        {R"({"x":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 18"},
        {R"({"x":"\udc00"})", "lone trailing surrogate in hex escape at line 1 column 12"},
        {R"({"x":"a)", "EOF while parsing a string at line 1 column 7"},
        {"{\"x\":\"a\tb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
        {"{\"name\":\"a\xFF\",\"count\":1}", "invalid unicode code point at line 1 column 11"},
        {"{\"x\":\"\xC3(\",\"name\":\"a\",\"count\":1}",
         "invalid unicode code point at line 1 column 7"},
        {"{\"x\":\"\xED\xA0\x80\"}", "invalid unicode code point at line 1 column 7"},  // surrogate
        {"{\"x\":1,\"name\":\"a\",\"count\":1} \xFF", "trailing characters at line 1 column 30"},
        // Nesting: the record is one level, so 126 more are allowed inside it.
        {"{\"x\":" + nested("[", "]", 127) + "}", "recursion limit exceeded at line 1 column 132"},
        {"{\"x\":" + nested("{\"a\":", "}", 127) + "}",
         "recursion limit exceeded at line 1 column 636"},
    };
    // A fresh Probe per case, so no case sees values left by an earlier one.
    for (const Case& c : cases) {
        Probe probe;
        const auto result = probe.read(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().text(), c.error) << c.text;
    }
}

TEST(JsonRecord, NestingUpToTheLimitIsRead) {
    Probe probe;
    // The record counts as one level, so 126 brackets inside it make 127 levels, the most
    // accepted; 127 brackets fail in the case list above.
    const std::string text = "{\"x\":" + nested("[", "]", 126) + ",\"name\":\"a\",\"count\":1}";
    EXPECT_TRUE(probe.read(text));
}

TEST(JsonRecord, RawFieldKeepsTheTextOfTheLastValue) {
    std::string version;
    std::optional<std::string> windows;
    const auto latest = [&](std::string_view text) {
        // Reset before each read so the checks see only what that read stored.
        windows.reset();
        return Record("Latest")
            .string("version", version, Presence::Required)
            .raw("windows", windows)
            .read(text);
    };
    ASSERT_TRUE(latest(R"({"version":"0.2.6","linux":[1],"windows": {"url" : "https://a"} })"));
    // The unknown "linux" key is skipped. Raw keeps the value's own text, inner spaces included,
    // but not the white space around it.
    EXPECT_EQ(windows, R"({"url" : "https://a"})");

    // A repeated raw key is allowed and the last value wins; typed fields refuse duplicates
    // instead.
    ASSERT_TRUE(latest(R"({"windows":null,"version":"1","windows":"x"})"));
    EXPECT_EQ(windows, R"("x")");

    ASSERT_TRUE(latest(R"({"version":"1"})"));
    EXPECT_FALSE(windows.has_value());

    // The raw value is still parsed fully, so the missing value before } fails at column 33.
    const auto broken = latest(R"({"version":"1","windows":{"url":}})");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text(), "expected value at line 1 column 33");

    // The raw text is read on its own as the nested record.
    std::string url;
    ASSERT_TRUE(latest(R"({"version":"1","windows":{"url":"https://a","sha":1}})"));
    // The stored text is read as a record of its own, so a nested object is decoded in a second
    // step.
    ASSERT_TRUE(Record("Download").string("url", url, Presence::Required).read(*windows));
    EXPECT_EQ(url, "https://a");
    // A raw value of null read this way is refused as not a record.
    const auto no_url = Record("Download").string("url", url, Presence::Required).read("null");
    ASSERT_FALSE(no_url);
    EXPECT_EQ(no_url.error().text(),
              "invalid type: null, expected struct Download at line 1 column 4");
}

// read_number returns a double: 1e-400 underflows to 0.0 and is accepted while 1e999 is out of
// range, and an integer past u64 is fine as a double. Both readers allow white space around the
// value and refuse trailing text. read_bool is case-sensitive and takes no numbers, strings or
// maps.
TEST(JsonScalars, NumberAndBoolAcceptOnlyTheOneValue) {
    struct NumberCase {
        std::string_view text;
        double value;
    };
    const NumberCase numbers[] = {
        {"-6.0", -6.0},
        {" 25\n", 25.0},
        {"0.1", 0.1},
        {"-30", -30.0},
        {"1E2", 100.0},
        {"1e-400", 0.0},
        {"18446744073709551616", 18446744073709551616.0},
    };
    for (const NumberCase& c : numbers) {
        const auto value = read_number(c.text);
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(*value, c.value) << c.text;
    }

    struct BoolCase {
        std::string_view text;
        bool value;
    };
    const BoolCase bools[] = {{"true", true}, {" true\n", true}, {"\tfalse\r", false}};
    for (const BoolCase& c : bools) {
        const auto value = read_bool(c.text);
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(*value, c.value) << c.text;
    }

    struct ErrorCase {
        std::string_view text;
        std::string_view error;
    };
    const ErrorCase number_errors[] = {
        {"null", "invalid type: null, expected f64 at line 1 column 4"},
        {"abc", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"\"1\"", "invalid type: string \"1\", expected f64 at line 1 column 3"},
        {"1e999", "number out of range at line 1 column 5"},
    };
    for (const ErrorCase& c : number_errors) {
        const auto value = read_number(c.text);
        ASSERT_FALSE(value) << c.text;
        EXPECT_EQ(value.error().text(), c.error) << c.text;
    }
    const ErrorCase bool_errors[] = {
        {"True", "expected value at line 1 column 1"},
        {"1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
        {"truex", "trailing characters at line 1 column 5"},
        {"\"true\"", "invalid type: string \"true\", expected a boolean at line 1 column 6"},
        {"{}", "invalid type: map, expected a boolean at line 1 column 1"},
    };
    for (const ErrorCase& c : bool_errors) {
        const auto value = read_bool(c.text);
        ASSERT_FALSE(value) << c.text;
        EXPECT_EQ(value.error().text(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace tonvera::json
