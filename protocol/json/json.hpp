// The project's one strict JSON module. Every JSON text the plug-in reads (control messages,
// account-service replies, the account file, the release manifest, saved settings) goes
// through these readers, and every JSON text it writes through these writers, so that all
// formats share one set of rules and one set of error texts.
//
// Reading rules: one value, JSON white space (space, tab, line feed, carriage return) around
// it and between tokens, nothing else after it ("trailing characters"); no comments, no
// trailing commas; UTF-8 text (a byte-order mark is an error); at most 127 nested arrays or
// objects ("recursion limit exceeded"). Error texts follow the templates
//   "missing field `{}`", "duplicate field `{}`", "unknown variant `{}`, expected {}",
//   "invalid type: {}, expected {}", "invalid value: {}, expected {}",
//   "EOF while parsing a value", "trailing characters"
// where the found value is described as: string "text" (escaped), integer `5`,
// floating point `1.5`, boolean `true`, null, map, sequence. Errors are raised where a
// streaming reader first meets them: the first problem in reading order wins.
// protocol/json/reader.hpp holds the lower level, for formats that are not plain records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tonvera::json {

// Where the reader stopped: line counted from 1, column = bytes read on that line.
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

struct Error {
    std::string message;
    std::optional<Position> position;

    // The message, followed by " at line {} column {}" when the error has a position.
    std::string text() const;
};

enum class Presence {
    Required,  // a missing key is "missing field `{}`"
    Optional,  // a missing key leaves the output as the caller initialised it
};

// Reads one JSON object as a record described by a list of fields: keys matched exactly
// (case-sensitive), keys the record does not name skipped with their values, a repeated key
// of the record or a missing required key rejected, each value of the type its field gives
// (a string field takes only a JSON string, null included as an error; a u64 field only a
// non-negative integer that fits 64 bits). A value in place of the object that is not an
// object is "invalid type: {}, expected struct {name}". Errors carry the reader's position.
//
// The outputs are references the caller owns; they must outlive read().
class Record {
public:
    explicit Record(std::string name);

    Record& string(std::string_view key, std::string& out, Presence presence);
    Record& u64(std::string_view key, std::uint64_t& out, Presence presence);
    // The raw text of the key's value (any JSON value, checked to be well-formed), when the
    // key is present; a repeated key keeps the last value.
    Record& raw(std::string_view key, std::optional<std::string>& out);

    std::expected<void, Error> read(std::string_view text) const;

private:
    enum class Kind { String, U64, Raw };
    struct Field {
        std::string key;
        Kind kind;
        Presence presence;
        void* out;
    };
    std::string name_;
    std::vector<Field> fields_;
};

// One JSON number (white space around it allowed), as a double.
std::expected<double, Error> read_number(std::string_view text);
// The literal true or false (white space around it allowed).
std::expected<bool, Error> read_bool(std::string_view text);

// --- Writers ----------------------------------------------------------------------------

// Appends s as a JSON string: quotation mark and backslash escaped with a backslash,
// U+0008, U+0009, U+000A, U+000C, U+000D as \b \t \n \f \r, every other character below
// U+0020 as \u00XX with lower-case hex digits, everything else (the solidus and all
// non-ASCII text included) as its UTF-8 bytes. Invalid UTF-8 is written as U+FFFD.
void append_string(std::string& out, std::string_view s);

// The shortest decimal text that reads back to the same 32-bit float: whole numbers of up to
// 13 digits with ".0" ("-6.0", "1.0") and fractions down to a millionth ("0.1", "0.000001")
// written out, others with an exponent that has no plus sign and no leading zeros ("1e16",
// "1e-7", "3.4028235e38"); "null" for NaN and infinities.
std::string float_text(float value);

// A JSON object of string and boolean members written for the account service: keys in
// ascending byte order whatever order they were added in, two-space indent, ": " after each
// key, no line break after the closing brace. An empty object is "{}".
class PrettyObject {
public:
    PrettyObject& add(std::string key, std::string value);
    // A string literal is text, never the boolean its pointer would otherwise convert to.
    PrettyObject& add(std::string key, const char* value) {
        return add(std::move(key), std::string(value));
    }
    PrettyObject& add(std::string key, bool value);
    std::string text() const;

private:
    std::vector<std::pair<std::string, std::string>> members_;  // key, JSON value text
};

}  // namespace tonvera::json
