/*
 * Checks the control message layer. encode_message gives a 4-byte big-endian length followed by a
 * compact JSON body with members in a fixed order, decode_message parses a body back into a
 * ControlMessage, and the text helpers name error codes. Each encoded body is decoded again to
 * prove the round trip. Decoding covers the accepted shapes and the refusals, all of which carry
 * the "invalid control message: " prefix. Errors from reading the text and choosing the type carry
 * a line and column; errors from filling the chosen variant's fields carry none.
 */
#include "protocol/io.hpp"
#include "protocol/messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tonvera::protocol {
namespace {

using Hello = ControlMessage::Hello;
using Welcome = ControlMessage::Welcome;
using Error = ControlMessage::Error;

// Views the text's bytes without copying, so the span is valid only while the text is.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Encodes the message and drops the 4-byte length prefix; a failed encode is recorded as a test
// failure and yields an empty body.
std::string body_of(const ControlMessage& message) {
    const auto frame = io::encode_message(message);
    EXPECT_TRUE(frame);
    if (!frame) return {};
    return std::string(frame->begin() + 4, frame->end());
}

TEST(ControlEncode, WritesCompactBodiesBehindABigEndianLength) {
    const auto welcome = io::encode_message(ControlMessage{Welcome{1}});
    ASSERT_TRUE(welcome);
    const std::string_view welcome_body = R"({"type":"welcome","protocol_version":1})";
    // The body is 39 bytes, so the big-endian prefix is 0,0,0,39.
    std::vector<std::uint8_t> expected{0, 0, 0, 39};
    expected.insert(expected.end(), welcome_body.begin(), welcome_body.end());
    EXPECT_EQ(*welcome, expected);

    struct Case {
        ControlMessage message;
        std::string_view body;
    };
    // Bodies are compact, with type first and then the variant's fields in the order shown. Error
    // codes go out as their snake_case names.
    const Case cases[] = {
        {ControlMessage{Hello{1, ""}}, R"({"type":"hello","protocol_version":1,"token":""})"},
        {ControlMessage{Hello{255, "J0IN-c0de"}},
         R"({"type":"hello","protocol_version":255,"token":"J0IN-c0de"})"},
        // Escapes: quotation mark, backslash, the five short forms, other control characters
        // as \u00xx; the solidus and non-ASCII text unchanged.
        {ControlMessage{Hello{1, "a\"b\\c/\b\f\n\r\t\x01\x1f caf\xC3\xA9"}},
         "{\"type\":\"hello\",\"protocol_version\":1,\"token\":"
         "\"a\\\"b\\\\c/\\b\\f\\n\\r\\t\\u0001\\u001f caf\xC3\xA9\"}"},
        {ControlMessage{Error{ErrorCode::SessionFull, ""}},
         R"({"type":"error","code":"session_full","message":""})"},
        {ControlMessage{Error{ErrorCode::UnsupportedVersion, "v2 only"}},
         R"({"type":"error","code":"unsupported_version","message":"v2 only"})"},
        {ControlMessage{Error{ErrorCode::Unauthorized, "no"}},
         R"({"type":"error","code":"unauthorized","message":"no"})"},
        {ControlMessage{Error{ErrorCode::Unknown, "?"}},
         R"({"type":"error","code":"unknown","message":"?"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(body_of(c.message), c.body);
        const auto decoded = io::decode_message(bytes_of(c.body));
        ASSERT_TRUE(decoded) << decoded.error().text();
        EXPECT_EQ(*decoded, c.message) << c.body;
    }
    // Hello's fixed text with version 1, {"type":"hello","protocol_version":1,"token":""}, is 48
    // bytes, so a 3-byte token gives 51. The error body with an empty message is also 51.
    EXPECT_EQ(body_of(ControlMessage{Hello{1, "abc"}}).size(), 48u + 3u);
    EXPECT_EQ(body_of(ControlMessage{Error{ErrorCode::SessionFull, ""}}).size(), 51u);
}

TEST(ControlEncode, RefusesBodiesOverTheLimit) {
    // 48 bytes of hello around the token.
    const auto largest = io::encode_message(ControlMessage{Hello{1, std::string(65536 - 48, 'a')}});
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->size(), 4u + 65536u);
    EXPECT_EQ(std::vector<std::uint8_t>(largest->begin(), largest->begin() + 4),
              (std::vector<std::uint8_t>{0x00, 0x01, 0x00, 0x00}));

    const auto too_large =
        io::encode_message(ControlMessage{Hello{1, std::string(65537 - 48, 'a')}});
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().text(), "control body is 65537 bytes, max 65536");
    // Escaping counts: 40000 quotation marks become 80000 bytes.
    const auto escaped = io::encode_message(ControlMessage{Hello{1, std::string(40000, '"')}});
    ASSERT_FALSE(escaped);
    EXPECT_EQ(escaped.error().text(), "control body is 80048 bytes, max 65536");
}

TEST(ControlDecode, AcceptsTheMessagesInEveryAllowedShape) {
    struct Case {
        std::string_view body;
        ControlMessage message;
    };
    const Case cases[] = {
        {R"({"type":"welcome","protocol_version":7})", ControlMessage{Welcome{7}}},
        {R"({"protocol_version":1,"type":"welcome"})", ControlMessage{Welcome{1}}},
        {R"({"type":"welcome","protocol_version":1,"token":"x","token":5,"reason":[1,{"a":null}]})",
         ControlMessage{Welcome{1}}},
        {" \t{\"type\":\"welcome\",\"protocol_version\":0}\r\n", ControlMessage{Welcome{0}}},
        {R"({"type":"hel\u006co","token":"\"q\"","protocol_version":255})",
         ControlMessage{Hello{255, "\"q\""}}},
        {R"({"type":"error","message":"full","code":"session_full"})",
         ControlMessage{Error{ErrorCode::SessionFull, "full"}}},
        {R"({"type":"error","code":{"session_full":null},"message":""})",
         ControlMessage{Error{ErrorCode::SessionFull, ""}}},
        {R"({"type":"error","code":{"no_such_code":null},"message":""})",
         ControlMessage{Error{ErrorCode::Unknown, ""}}},
        {R"({"type":"error","code":"Unauthorized","message":""})",
         ControlMessage{Error{ErrorCode::Unknown, ""}}},
        {R"({"type":"error","code":"","message":""})",
         ControlMessage{Error{ErrorCode::Unknown, ""}}},
    };
    for (const Case& c : cases) {
        const auto decoded = io::decode_message(bytes_of(c.body));
        ASSERT_TRUE(decoded) << c.body << ": " << decoded.error().text();
        EXPECT_EQ(*decoded, c.message) << c.body;
    }
}

// In {"message":5,"type":"nope"} the 5 is not what gets reported; the unknown type name is, at its
// closing quote, column 26.
TEST(ControlDecode, RefusesWithTheReadersTextAndPositionWhereOneApplies) {
    struct Case {
        std::string body;
        std::string_view error;
    };
    // Positions point at the last byte read. The miscased "Hello" fails at its closing quote,
    // column 15, and the repeated "type" key at its own closing quote, column 45, before any value
    // follows. protocol_version is a u8, so 256 and -1 are out of range while 1.0 and 1e0 are
    // refused as floating point. A code given as a map needs exactly one key, and that key's value
    // must be null.
    const Case cases[] = {
        // Reading the text and the type: positioned.
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  ", "EOF while parsing a value at line 1 column 2"},
        {"[]", "invalid type: sequence, expected a control message at line 1 column 1"},
        {R"("hello")",
         "invalid type: string \"hello\", expected a control message at line 1 column 7"},
        {R"({"type":"Hello"})",
         "unknown variant `Hello`, expected one of `hello`, `welcome`, `error` at line 1 column "
         "15"},
        {R"({"type":5})",
         "invalid type: integer `5`, expected a message type name at line 1 column 9"},
        {R"({"type":null})",
         "invalid type: null, expected a message type name at line 1 column 12"},
        {R"({"type":{"hello":null}})",
         "invalid type: map, expected a message type name at line 1 column 9"},
        {R"({"type":"welcome","protocol_version":1,"type":"welcome"})",
         "duplicate field `type` at line 1 column 45"},
        {R"({"type":"hello","type":)", "duplicate field `type` at line 1 column 22"},
        {R"({"protocol_version":1})", "missing field `type` at line 1 column 22"},
        {R"({"message":5,"type":"nope"})",
         "unknown variant `nope`, expected one of `hello`, `welcome`, `error` at line 1 column 26"},
        {R"({"type":"welcome","protocol_version":1}{"type":"welcome","protocol_version":1})",
         "trailing characters at line 1 column 40"},
        {R"({"type":"welcome","protocol_version":1,})", "trailing comma at line 1 column 40"},
        {"welcome", "expected value at line 1 column 1"},
        {R"({"type":"welcome",protocol_version:1})", "key must be a string at line 1 column 19"},
        {"{\"type\":\"hello\",\"protocol_version\":1,\"token\":\"\xFF\"}",
         "invalid unicode code point at line 1 column 47"},
        {"{\"type\":\"welcome\",\"protocol_version\":1,\"x\":\"\xC0\xAF\"}",
         "invalid unicode code point at line 1 column 45"},
        {"{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}",
         "recursion limit exceeded at line 1 column 132"},
        // Filling the fields: no position, and found before any trailing text.
        {R"({"type":"error","code":"x","message":"a","message":"b"})", "duplicate field `message`"},
        {R"({"type":"hello","protocol_version":1,"protocol_version":1,"token":""})",
         "duplicate field `protocol_version`"},
        {R"({"type":"hello","protocol_version":256,"token":""})",
         "invalid value: integer `256`, expected u8"},
        {R"({"type":"welcome","protocol_version":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"type":"welcome","protocol_version":1.0})",
         "invalid type: floating point `1.0`, expected u8"},
        {R"({"type":"welcome","protocol_version":1e0})",
         "invalid type: floating point `1.0`, expected u8"},
        {R"({"type":"welcome","protocol_version":"1"})", "invalid type: string \"1\", expected u8"},
        {R"({"type":"welcome"})", "missing field `protocol_version`"},
        {R"({"type":"hello","token":"a"})", "missing field `protocol_version`"},
        {R"({"type":"hello"} x)", "missing field `protocol_version`"},
        {R"({"type":"hello","protocol_version":1})", "missing field `token`"},
        {R"({"type":"hello","protocol_version":1,"token":null})",
         "invalid type: null, expected a string"},
        {R"({"type":"error","message":"a"})", "missing field `code`"},
        {R"({"type":"error","code":"x"})", "missing field `message`"},
        {R"({"type":"error","code":"x","message":["a"]})",
         "invalid type: sequence, expected a string"},
        {R"({"type":"error","code":5,"message":""})",
         "invalid type: integer `5`, expected a code name"},
        {R"({"type":"error","code":[],"message":""})",
         "invalid type: sequence, expected a code name"},
        {R"({"type":"error","code":{},"message":""})",
         "invalid value: map, expected map with a single key"},
        {R"({"type":"error","code":{"a":1,"b":null},"message":""})",
         "invalid value: map, expected map with a single key"},
        {R"({"type":"error","code":{"session_full":1},"message":""})",
         "invalid type: integer `1`, expected null"},
        {R"({"type":"error","code":{"session_full":[null]},"message":""})",
         "invalid type: sequence, expected null"},
        // Among the fields, the first problem in member order wins.
        {R"({"type":"hello","token":5,"protocol_version":300})",
         "invalid type: integer `5`, expected a string"},
        {R"({"type":"hello","protocol_version":1,"token":"a","protocol_version":300,"token":5})",
         "duplicate field `protocol_version`"},
        {R"({"type":"error","message":"a","code":5,"message":"b"})",
         "invalid type: integer `5`, expected a code name"},
        {R"({"type":"error","code":"x","message":"a","message":"b","code":5})",
         "duplicate field `message`"},
    };
    for (const Case& c : cases) {
        const auto decoded = io::decode_message(bytes_of(c.body));
        ASSERT_FALSE(decoded) << c.body;
        EXPECT_EQ(decoded.error().text(), "invalid control message: " + std::string(c.error))
            << c.body;
    }
}

TEST(ControlMessageText, DebugTextsAndCodeNames) {
    EXPECT_EQ(debug_text(ControlMessage{Hello{1, "a\"b\\c\nd\re\tf\x01"}}),
              R"(Hello { protocol_version: 1, token: "a\"b\\c\nd\re\tf\u{01}" })");
    EXPECT_EQ(debug_text(ControlMessage{Welcome{7}}), "Welcome { protocol_version: 7 }");
    EXPECT_EQ(debug_text(ControlMessage{Error{ErrorCode::SessionFull, "x"}}),
              R"(Error { code: SessionFull, message: "x" })");

    struct Case {
        std::string_view name;
        ErrorCode code;
        std::string_view debug;
    };
    // Each code has a snake_case wire name and a CamelCase debug name, and name and code convert
    // both ways.
    const Case cases[] = {
        {"unsupported_version", ErrorCode::UnsupportedVersion, "UnsupportedVersion"},
        {"unauthorized", ErrorCode::Unauthorized, "Unauthorized"},
        {"session_full", ErrorCode::SessionFull, "SessionFull"},
        {"unknown", ErrorCode::Unknown, "Unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_code_from_name(c.name), c.code);
        EXPECT_EQ(wire_name(c.code), c.name);
        EXPECT_EQ(debug_text(c.code), c.debug);
    }
    // Matching is exact, with no trimming or case folding, and any unmatched name gives
    // ErrorCode::Unknown instead of an error.
    for (std::string_view other :
         {"", "Session_full", "session_full ", " unauthorized", "rate_limited"}) {
        EXPECT_EQ(error_code_from_name(other), ErrorCode::Unknown) << other;
    }
}

}  // namespace
}  // namespace tonvera::protocol
