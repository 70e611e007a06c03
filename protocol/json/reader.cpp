/*
 * Implements the streaming JSON reader: a byte cursor (pos_) over one text that parses values by
 * recursive descent and also lets a caller walk a single object key by key. A caller opens the
 * object with begin_object, calls next_key for each member, and reads the member's value with
 * value, skip, scalar or one of the typed readers; a value left unread is skipped and fully
 * checked by the next next_key. value_pending_ records that a key has been read but its colon has
 * not, and start_value consumes that colon before any value. Every failure is built from pos_
 * alone, which error turns into a line and column only when a failure happens, and end checks that
 * nothing but white space follows.
 */
#include "protocol/json/reader.hpp"

#include "util/format.hpp"
#include "util/unicode.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace tonvera::json {

namespace {

// ASCII digits only, independent of the locale, unlike std::isdigit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Encodes one code point as 1 to 4 UTF-8 bytes; parse_escape, its only caller here, passes no
// surrogates and nothing above 0x10FFFF. Example: U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 =
// 0xA9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Shortest round-trip text of the double for error messages; the 'n' in the search set also leaves
// "inf" and "nan" without a ".0".
std::string float_description(double value) {
    std::array<char, 64> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    std::string text = ec == std::errc{} ? std::string(buf.data(), end) : std::string("?");
    // A whole number prints as "1000"; the description must still read as floating point.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

// Whether a decimal literal whose conversion left the double range is tiny rather than huge:
// the power of ten of its first significant digit is negative.
bool literal_underflows(std::string_view literal) {
    // Counts the power of ten of the first significant digit, then adds the exponent. Example
    // "1234e-400": four significant integer digits give 4, less one is 3, plus -400 is -397, so
    // the literal underflows; "1e400" gives 400 and does not. A literal with no significant
    // integer digit counts the zeros after its point as negative powers instead. The literal is
    // one parse_number has already checked, so the exponent part holds only digits.
    std::size_t i = literal.starts_with('-') ? 1 : 0;
    long long power = 0;
    bool significant = false;
    for (; i < literal.size() && is_digit(literal[i]); ++i) {
        if (literal[i] != '0') significant = true;
        if (significant) ++power;
    }
    if (!significant) {
        power = 0;
        if (i < literal.size() && literal[i] == '.') {
            for (++i; i < literal.size() && literal[i] == '0'; ++i) --power;
        }
    } else {
        --power;  // 123 is 1.23e2
    }
    const std::size_t e = literal.find_first_of("eE");
    if (e != std::string_view::npos) {
        std::size_t k = e + 1;
        const bool negative = k < literal.size() && literal[k] == '-';
        if (k < literal.size() && (literal[k] == '-' || literal[k] == '+')) ++k;
        long long exponent = 0;
        for (; k < literal.size(); ++k) {
            // Saturate: any exponent this large decides the question on its own.
            if (exponent < 1'000'000'000LL) exponent = exponent * 10 + (literal[k] - '0');
        }
        power += negative ? -exponent : exponent;
    }
    return power < 0;
}

}  // namespace

// The "found" part of invalid_type and invalid_value texts. A float read as 1e3 prints as
// "floating point `1000.0`" through float_description, and strings are quoted by debug_string.
std::string Value::description() const {
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return boolean ? "boolean `true`" : "boolean `false`";
        case Kind::Unsigned: return util::format("integer `{}`", unsigned_integer);
        case Kind::Signed: return util::format("integer `{}`", signed_integer);
        case Kind::Float: return util::format("floating point `{}`", float_description(floating));
        case Kind::String: return "string " + debug_string(string);
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    // Reached only for a kind value outside the enumerators.
    return "value";
}

std::string missing_field(std::string_view key) { return util::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) {
    return util::format("duplicate field `{}`", key);
}

std::string unknown_variant(std::string_view name, std::string_view expected) {
    return util::format("unknown variant `{}`, expected {}", name, expected);
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    return util::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return util::format("invalid value: {}, expected {}", found, expected);
}

std::string debug_string(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default: {
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\u{";
                    out += hex[byte >> 4];
                    out += hex[byte & 0x0F];
                    out += '}';
                } else {
                    out += c;
                }
            }
        }
    }
    out += '"';
    return out;
}

Reader::Reader(std::string_view text) : text_(text) {}

Error Reader::error(std::string message) const {
    Position position;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++position.line;
            position.column = 0;
        } else {
            ++position.column;
        }
    }
    return Error{std::move(message), position};
}

std::unexpected<Error> Reader::fail(std::string message) const {
    return std::unexpected(error(std::move(message)));
}

// Steps over the offending byte first, so the column includes it and names the bad byte itself; at
// the end of the text there is no byte to step over.
std::unexpected<Error> Reader::fail_on_byte(std::string message) {
    if (!at_end()) ++pos_;
    return fail(std::move(message));
}

void Reader::skip_whitespace() {
    while (!at_end() && util::is_json_whitespace(peek())) ++pos_;
}

// scalar reads and describes any value that is not an object, so "5" fails as invalid type with
// integer `5`. On a brace it stops before it, hence the increment here. depth_ = 1 counts this
// object toward MAX_DEPTH for every member value read later, and first_member_ lets the first
// next_key accept a key without a comma.
std::expected<void, Error> Reader::begin_object(std::string_view expected) {
    auto found = scalar(expected);
    if (!found) return std::unexpected(found.error());
    if (found->kind != Value::Kind::Object)
        return fail(invalid_type(found->description(), expected));
    ++pos_;  // scalar() stops before an opening brace
    depth_ = 1;
    first_member_ = true;
    return {};
}

// Skipping an unread value first keeps the cursor in step and still validates that value, so a bad
// member fails even if the caller ignores it. Returns nullopt once the closing brace is consumed;
// otherwise member_start has consumed the opening quote, parse_string reads the key, and the colon
// is left for start_value.
std::expected<std::optional<std::string>, Error> Reader::next_key() {
    if (value_pending_) {
        if (auto skipped = skip(); !skipped) return std::unexpected(skipped.error());
    }
    auto more = member_start(first_member_);
    first_member_ = false;
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::nullopt;
    std::string key;
    if (auto ok = parse_string(&key); !ok) return std::unexpected(ok.error());
    value_pending_ = true;
    return key;
}

// Returns false after consuming '}', true after consuming the opening quote of a key. Members
// after the first must start with a comma, and a comma followed by '}' is "trailing comma" at the
// brace, as in {"a":1,}.
std::expected<bool, Error> Reader::member_start(bool first) {
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() == '}') {
        ++pos_;
        return false;
    }
    if (!first) {
        if (peek() != ',') return fail_on_byte("expected `,` or `}`");
        ++pos_;
        skip_whitespace();
        if (at_end()) return fail("EOF while parsing a value");
        if (peek() == '}') return fail_on_byte("trailing comma");
    }
    if (peek() != '"') return fail_on_byte("key must be a string");
    ++pos_;
    return true;
}

std::expected<void, Error> Reader::colon() {
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() != ':') return fail_on_byte("expected `:`");
    ++pos_;
    return {};
}

// The colon is consumed once per key; at the top level value_pending_ is false and only white
// space is skipped.
std::expected<void, Error> Reader::start_value() {
    if (value_pending_) {
        value_pending_ = false;
        if (auto ok = colon(); !ok) return ok;
    }
    skip_whitespace();
    return {};
}

std::expected<Value, Error> Reader::value() {
    if (auto ok = start_value(); !ok) return std::unexpected(ok.error());
    Value out;
    if (auto ok = parse_value(&out, depth_); !ok) return std::unexpected(ok.error());
    return out;
}

// The returned view covers exactly the value's bytes, leading white space excluded, and points
// into the text given to the constructor.
std::expected<std::string_view, Error> Reader::skip() {
    if (auto ok = start_value(); !ok) return std::unexpected(ok.error());
    const std::size_t start = pos_;
    if (auto ok = parse_value(nullptr, depth_); !ok) return std::unexpected(ok.error());
    return text_.substr(start, pos_ - start);
}

// Reads a scalar whole, or stops before an opening brace: the one shape a caller may want
// to stream. An opening bracket is read and reported as the wrong type at once.
std::expected<Value, Error> Reader::scalar(std::string_view expected) {
    if (auto ok = start_value(); !ok) return std::unexpected(ok.error());
    // Only the kind is set and pos_ stays on the brace; begin_object steps over it, while the
    // typed readers use fail_on_byte so the error column names the brace.
    if (!at_end() && peek() == '{') {
        Value object;
        object.kind = Value::Kind::Object;
        return object;
    }
    // An array is refused at its bracket without being parsed, however long or deep it is.
    if (!at_end() && peek() == '[') return fail_on_byte(invalid_type("sequence", expected));
    Value out;
    if (auto ok = parse_value(&out, depth_); !ok) return std::unexpected(ok.error());
    return out;
}

std::expected<std::string, Error> Reader::string(std::string_view expected) {
    auto found = scalar(expected);
    if (!found) return std::unexpected(found.error());
    // Any other kind has already been read whole by scalar, so its error position falls just after
    // the value.
    if (found->kind == Value::Kind::String) return std::move(found->string);
    if (found->kind == Value::Kind::Object) return fail_on_byte(invalid_type("map", expected));
    return fail(invalid_type(found->description(), expected));
}

// A negative integer or one above max is an invalid value, anything else an invalid type. Example
// with max 255: "300" gives "invalid value: integer `300`, expected ...", while "-0" and "1.0" are
// floats and give invalid type.
std::expected<std::uint64_t, Error> Reader::unsigned_integer(std::uint64_t max,
                                                             std::string_view expected) {
    auto found = scalar(expected);
    if (!found) return std::unexpected(found.error());
    switch (found->kind) {
        case Value::Kind::Unsigned:
            if (found->unsigned_integer > max) {
                return fail(invalid_value(found->description(), expected));
            }
            return found->unsigned_integer;
        case Value::Kind::Signed: return fail(invalid_value(found->description(), expected));
        case Value::Kind::Object: return fail_on_byte(invalid_type("map", expected));
        default: return fail(invalid_type(found->description(), expected));
    }
}

std::expected<double, Error> Reader::number(std::string_view expected) {
    auto found = scalar(expected);
    if (!found) return std::unexpected(found.error());
    switch (found->kind) {
        // Integers above 2^53 may round in this conversion.
        case Value::Kind::Unsigned: return static_cast<double>(found->unsigned_integer);
        case Value::Kind::Signed: return static_cast<double>(found->signed_integer);
        case Value::Kind::Float: return found->floating;
        case Value::Kind::Object: return fail_on_byte(invalid_type("map", expected));
        default: return fail(invalid_type(found->description(), expected));
    }
}

std::expected<bool, Error> Reader::boolean(std::string_view expected) {
    auto found = scalar(expected);
    if (!found) return std::unexpected(found.error());
    if (found->kind == Value::Kind::Bool) return found->boolean;
    if (found->kind == Value::Kind::Object) return fail_on_byte(invalid_type("map", expected));
    return fail(invalid_type(found->description(), expected));
}

// Only white space may follow the value; the first other byte is reported as trailing characters.
std::expected<void, Error> Reader::end() {
    skip_whitespace();
    if (!at_end()) return fail_on_byte("trailing characters");
    return {};
}

// A null out only validates the value: every check still runs but nothing is stored. depth is the
// nesting level of the enclosing container and is passed down unchanged.
std::expected<void, Error> Reader::parse_value(Value* out, std::size_t depth) {
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing a value");
    switch (peek()) {
        case '"':
            ++pos_;
            if (out) out->kind = Value::Kind::String;
            return parse_string(out ? &out->string : nullptr);
        case '{': return parse_object(out, depth);
        case '[': return parse_array(out, depth);
        case 't':
            if (out) {
                out->kind = Value::Kind::Bool;
                out->boolean = true;
            }
            // The first letter only picks the literal; parse_literal then matches the whole word,
            // first letter included.
            return parse_literal("true");
        case 'f':
            if (out) out->kind = Value::Kind::Bool;
            return parse_literal("false");
        case 'n':
            if (out) out->kind = Value::Kind::Null;
            return parse_literal("null");
        default:
            if (peek() == '-' || is_digit(peek())) return parse_number(out);
            return fail_on_byte("expected value");
    }
}

// Depth is raised on entering the bracket, so the limit error falls just after the bracket that
// breaks it. Each item is added to out before it is parsed, which leaves a partly filled array
// when parsing fails.
std::expected<void, Error> Reader::parse_array(Value* out, std::size_t depth) {
    ++pos_;
    if (++depth > MAX_DEPTH) return fail("recursion limit exceeded");
    if (out) out->kind = Value::Kind::Array;
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing a list");
    if (peek() == ']') {
        ++pos_;
        return {};
    }
    while (true) {
        Value* item = nullptr;
        if (out) item = &out->items.emplace_back();
        if (auto ok = parse_value(item, depth); !ok) return ok;
        skip_whitespace();
        if (at_end()) return fail("EOF while parsing a list");
        if (peek() == ']') {
            ++pos_;
            return {};
        }
        if (peek() != ',') return fail_on_byte("expected `,` or `]`");
        ++pos_;
        skip_whitespace();
        // A comma at the end of the text falls through to parse_value, which reports "EOF while
        // parsing a value".
        if (!at_end() && peek() == ']') return fail_on_byte("trailing comma");
    }
}

// Members are kept in reading order with no check for repeated keys; each repeat is stored as its
// own member.
std::expected<void, Error> Reader::parse_object(Value* out, std::size_t depth) {
    ++pos_;
    if (++depth > MAX_DEPTH) return fail("recursion limit exceeded");
    if (out) out->kind = Value::Kind::Object;
    for (bool first = true;; first = false) {
        auto more = member_start(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        Member* member = nullptr;
        if (out) member = &out->members.emplace_back();
        if (auto ok = parse_string(member ? &member->key : nullptr); !ok) return ok;
        if (auto ok = colon(); !ok) return ok;
        if (auto ok = parse_value(member ? &member->value : nullptr, depth); !ok) return ok;
    }
}

// Called after the opening quote. Plain bytes between escapes are copied one run at a time, and
// each run is checked as UTF-8 on its own; splitting runs is harmless because quote, backslash and
// bytes below 0x20 never occur inside a multi-byte sequence. On invalid UTF-8, pos_ is moved to
// the first bad byte so the error names it.
std::expected<void, Error> Reader::parse_string(std::string* out) {
    // Unescaping never lengthens text, so the raw length is room enough: one allocation no
    // larger than the input, where growing by doubling could reach twice its size.
    if (out) out->reserve(out->size() + raw_string_length());
    while (true) {
        const std::size_t start = pos_;
        while (!at_end()) {
            const auto byte = static_cast<unsigned char>(peek());
            if (byte == '"' || byte == '\\' || byte < 0x20) break;
            ++pos_;
        }
        const std::string_view run = text_.substr(start, pos_ - start);
        if (const std::size_t valid = util::utf8_valid_up_to(run); valid < run.size()) {
            pos_ = start + valid;
            return fail_on_byte("invalid unicode code point");
        }
        if (out) out->append(run);
        if (at_end()) return fail("EOF while parsing a string");
        const char c = text_[pos_++];
        if (c == '"') return {};
        if (c != '\\')
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (auto ok = parse_escape(out); !ok) return ok;
    }
}

// Scans to the next unescaped quote, jumping two bytes over each backslash; a backslash as the
// last byte can step past the end, hence the min. Example: ab\"c" gives 5, room for the 4 bytes
// ab"c.
std::size_t Reader::raw_string_length() const {
    std::size_t i = pos_;
    while (i < text_.size() && text_[i] != '"') i += text_[i] == '\\' ? 2 : 1;
    return std::min(i, text_.size()) - pos_;
}

std::expected<void, Error> Reader::parse_escape(std::string* out) {
    if (at_end()) return fail("EOF while parsing a string");
    const char c = text_[pos_++];
    char plain = 0;
    switch (c) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': break;
        default: return fail("invalid escape");
    }
    if (c != 'u') {
        if (out) *out += plain;
        return {};
    }
    auto unit = parse_hex4();
    if (!unit) return std::unexpected(unit.error());
    char32_t code = *unit;
    // A trailing surrogate with no leading one before it is rejected here, before any pair is
    // formed.
    if (code >= 0xDC00 && code <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
    if (code >= 0xD800 && code <= 0xDBFF) {
        // A leading surrogate must be followed at once by the escape of a trailing one.
        for (const char expected : {'\\', 'u'}) {
            if (at_end()) return fail("EOF while parsing a string");
            if (peek() != expected) return fail_on_byte("unexpected end of hex escape");
            ++pos_;
        }
        auto low = parse_hex4();
        if (!low) return std::unexpected(low.error());
        if (*low < 0xDC00 || *low > 0xDFFF) return fail("lone leading surrogate in hex escape");
        code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
    }
    if (out) append_utf8(*out, code);
    return {};
}

// Exactly four hex digits of either case, consumed as read, so a bad digit is reported just after
// itself.
std::expected<char32_t, Error> Reader::parse_hex4() {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at_end()) return fail("EOF while parsing a string");
        const char c = text_[pos_++];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return fail("invalid escape");
        }
        value = (value << 4) | digit;
    }
    return value;
}

std::expected<void, Error> Reader::parse_literal(std::string_view word) {
    for (const char expected : word) {
        if (at_end()) return fail("EOF while parsing a value");
        // "tru" at the end of the text is EOF; "trux" fails at the x.
        if (peek() != expected) return fail_on_byte("expected ident");
        ++pos_;
    }
    return {};
}

std::expected<void, Error> Reader::expect_digit() {
    if (at_end()) return fail("EOF while parsing a value");
    if (!is_digit(peek())) return fail_on_byte("invalid number");
    return {};
}

// Grammar: optional minus, then a lone 0 or digits without a leading zero, then optional fraction
// and exponent, each needing at least one digit, so "01", "1.", "1e" and a lone "-" are refused. A
// non-negative integer fitting 64 bits becomes Unsigned, a negative one down to -2^63 becomes
// Signed, and everything else, -0 and larger integers included, goes through double conversion as
// Float.
std::expected<void, Error> Reader::parse_number(Value* out) {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (auto ok = expect_digit(); !ok) return ok;
    if (peek() == '0') {
        ++pos_;
        if (!at_end() && is_digit(peek())) return fail_on_byte("invalid number");
    } else {
        while (!at_end() && is_digit(peek())) ++pos_;
    }
    const std::size_t integer_end = pos_;
    bool is_float = false;
    if (!at_end() && peek() == '.') {
        ++pos_;
        if (auto ok = expect_digit(); !ok) return ok;
        while (!at_end() && is_digit(peek())) ++pos_;
        is_float = true;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
        ++pos_;
        if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
        if (auto ok = expect_digit(); !ok) return ok;
        while (!at_end() && is_digit(peek())) ++pos_;
        is_float = true;
    }

    // Skipped numbers are converted too, so that a number out of range is an error wherever
    // it stands.
    Value number;
    const std::string_view literal = text_.substr(start, pos_ - start);
    if (!is_float) {
        const std::string_view digits =
            text_.substr(start + (negative ? 1 : 0), integer_end - start - (negative ? 1 : 0));
        std::uint64_t magnitude = 0;
        const auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        // 2^63, the magnitude of INT64_MIN, which cannot be negated as an int64_t; it is mapped to
        // min() directly.
        constexpr std::uint64_t most_negative =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
        if (ec == std::errc{} && !negative) {
            number.kind = Value::Kind::Unsigned;
            number.unsigned_integer = magnitude;
            if (out) *out = std::move(number);
            return {};
        }
        // -0 is a floating-point zero, as are integers beyond 64 bits.
        if (ec == std::errc{} && magnitude != 0 && magnitude <= most_negative) {
            number.kind = Value::Kind::Signed;
            number.signed_integer = magnitude == most_negative
                                        ? std::numeric_limits<std::int64_t>::min()
                                        : -static_cast<std::int64_t>(magnitude);
            if (out) *out = std::move(number);
            return {};
        }
    }
    double value = 0.0;
    // Converts the whole literal; out_of_range covers both overflow and underflow, split by
    // literal_underflows: "1e400" is "number out of range", "-1e-400" becomes -0.0. An integer too
    // large for 64 bits, such as 18446744073709551616, also lands here and is read as about
    // 1.8446744073709552e19.
    const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (ec == std::errc::result_out_of_range) {
        if (!literal_underflows(literal)) return fail("number out of range");
        value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc{}) {
        return fail("invalid number");
    }
    number.kind = Value::Kind::Float;
    number.floating = value;
    if (out) *out = std::move(number);
    return {};
}

}  // namespace tonvera::json
