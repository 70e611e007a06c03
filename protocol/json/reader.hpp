// The lower level of the strict JSON module, for formats that cannot be described as a
// Record (the control messages pick their variant by a member that may come last). It reads
// the text as a stream, one object member at a time, so that every error is raised where a
// streaming reader first sees it and carries the position at which it stopped.
#pragma once

#include "protocol/json/json.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tonvera::json {

// Arrays and objects nested deeper than this are "recursion limit exceeded".
inline constexpr std::size_t MAX_DEPTH = 127;

struct Member;

// A JSON value read whole, kept until the object around it is complete.
struct Value {
    enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_integer = 0;  // non-negative integers that fit 64 bits
    std::int64_t signed_integer = 0;     // negative integers that fit 64 bits
    double floating = 0.0;               // every other number, -0 included
    std::string string;
    std::vector<Value> items;
    std::vector<Member> members;  // in text order, repeated keys kept

    // How error texts name the value: string "a", integer `5`, floating point `1.5`,
    // boolean `true`, null, map, sequence.
    std::string description() const;
};

struct Member {
    std::string key;
    Value value;
};

// The message templates shared by every format.
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view name, std::string_view expected);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);

// text between double quotes with the quotation mark, the backslash and control characters
// escaped (\n, \r, \t, \0, others as \u{1b}): how error and debug texts show a string.
std::string debug_string(std::string_view text);

class Reader {
public:
    explicit Reader(std::string_view text);

    // Reads the opening brace of the one object that the text holds; any other value is
    // "invalid type: {found}, expected {expected}".
    std::expected<void, Error> begin_object(std::string_view expected);
    // The next member's key, or none once the closing brace has been read. Its value must be
    // read next, by one of the value readers below (an unread value is skipped).
    std::expected<std::optional<std::string>, Error> next_key();

    // A value: the current member's, or the whole text's when no object was begun.
    std::expected<Value, Error> value();
    // Checks the value to be well-formed and returns its text.
    std::expected<std::string_view, Error> skip();
    // Typed values; a value of another type is "invalid type" ("invalid value" for an
    // integer out of range), raised once the scalar or the opening bracket has been read.
    std::expected<std::string, Error> string(std::string_view expected);
    // A non-negative integer up to max; expected names the type ("u64", "u8").
    std::expected<std::uint64_t, Error> unsigned_integer(std::uint64_t max,
                                                         std::string_view expected);
    std::expected<double, Error> number(std::string_view expected);
    std::expected<bool, Error> boolean(std::string_view expected);

    // Nothing but white space may follow the value: "trailing characters".
    std::expected<void, Error> end();

    // An error with the reader's current position.
    Error error(std::string message) const;

private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    void skip_whitespace();
    std::unexpected<Error> fail(std::string message) const;
    // Counts the byte that gave the error as read, so that the column points at it.
    std::unexpected<Error> fail_on_byte(std::string message);

    // Reads up to the next member's key (its opening quote included), or the closing brace:
    // false once the object is closed.
    std::expected<bool, Error> member_start(bool first);
    std::expected<void, Error> colon();
    std::expected<void, Error> start_value();
    std::expected<Value, Error> scalar(std::string_view expected);
    std::expected<void, Error> parse_value(Value* out, std::size_t depth);
    std::expected<void, Error> parse_array(Value* out, std::size_t depth);
    std::expected<void, Error> parse_object(Value* out, std::size_t depth);
    std::expected<void, Error> parse_string(std::string* out);
    // Bytes from the reader's position to the string's closing quote (or the end of text).
    std::size_t raw_string_length() const;
    std::expected<void, Error> parse_escape(std::string* out);
    std::expected<char32_t, Error> parse_hex4();
    std::expected<void, Error> parse_literal(std::string_view rest);
    std::expected<void, Error> parse_number(Value* out);
    std::expected<void, Error> expect_digit();

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;  // 1 while the streamed object is open
    bool first_member_ = true;
    bool value_pending_ = false;  // a key was read and its value not yet
};

}  // namespace tonvera::json
