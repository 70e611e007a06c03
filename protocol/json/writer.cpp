/*
 * Writes JSON text: quoted and escaped strings, floats in a short decimal or exponent form, and a
 * pretty-printed flat object. `append_string` escapes through `append_escaped`, first replacing
 * the bytes of invalid UTF-8 lossily; `float_text` reformats the shortest scientific digits of a
 * float; `PrettyObject` keeps members already encoded as JSON text and sorts them by key only when
 * `text` is called.
 */
#include "protocol/json/json.hpp"

#include "util/unicode.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace tonvera::json {

namespace {

void append_escaped(std::string& out, std::string_view valid) {
    static constexpr char hex[] = "0123456789abcdef";
    for (const char c : valid) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20) {
                    out += "\\u00";
                    out += hex[byte >> 4];
                    out += hex[byte & 0x0F];
                } else {
                    out += c;
                }
            }
        }
    }
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
    out += '"';
    if (util::is_valid_utf8(s)) {
        append_escaped(out, s);
    } else {
        append_escaped(out, util::to_utf8_lossy(s));
    }
    out += '"';
}

std::string float_text(float value) {
    // NaN and the infinities have no JSON number form and are written as null.
    if (!std::isfinite(value)) return "null";
    // The shortest digits that read back, as "-d.ddde+XX"; laid out again below.
    std::array<char, 32> buf{};
    const auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    if (ec != std::errc{}) return "null";
    std::string_view scientific(buf.data(), static_cast<std::size_t>(end - buf.data()));
    std::string out;
    if (scientific.starts_with('-')) {
        out += '-';
        scientific.remove_prefix(1);
    }
    const std::size_t e = scientific.find('e');
    std::string digits(1, scientific[0]);
    // Takes the digits after the decimal point; for "1e+02" e is 1 and only "1" is kept.
    if (e > 1) digits.append(scientific.substr(2, e - 2));
    std::string_view exponent_text = scientific.substr(e + 1);
    if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // The value is 0.<digits> times ten to the point's place; whole numbers of up to 13
    // digits and fractions down to 1e-6 are written out, others with an exponent of no sign
    // but its minus and no leading zeros ("1e16", "1e-7", "3.4028235e38").
    const int length = static_cast<int>(digits.size());
    // Place of the decimal point within digits: 1.5f gives "1.5e+00", digits "15", exponent 0,
    // point 1, and the second branch writes "1.5".
    const int point = exponent + 1;
    const auto zeros = [](int count) { return std::string(static_cast<std::size_t>(count), '0'); };
    // 100.0f gives digits "1" and point 3, written as "100.0"; 0 gives "0e+00", point 1, written
    // as "0.0", and -0 as "-0.0".
    if (point >= length && point <= 13) {
        out += digits + zeros(point - length) + ".0";
    } else if (point > 0 && point <= 13) {
        out += digits.substr(0, static_cast<std::size_t>(point)) + '.' +
               digits.substr(static_cast<std::size_t>(point));
    } else if (point > -6 && point <= 0) {
        // 0.001f gives point -2, written as "0." then two zeros then "1"; 1e-7 gives point -6 and
        // falls to the exponent form "1e-7".
        out += "0." + zeros(-point) + digits;
    } else {
        out += digits.substr(0, 1);
        if (length > 1) out += '.' + digits.substr(1);
        out += 'e' + std::to_string(point - 1);
    }
    return out;
}

PrettyObject& PrettyObject::add(std::string key, std::string value) {
    std::string text;
    // The value is stored already quoted and escaped, so `text` copies it as is.
    append_string(text, value);
    auto it = std::find_if(members_.begin(), members_.end(),
                           [&](const auto& member) { return member.first == key; });
    // Adding an existing key replaces its value and keeps its place in members_.
    if (it != members_.end()) {
        it->second = std::move(text);
    } else {
        members_.emplace_back(std::move(key), std::move(text));
    }
    return *this;
}

PrettyObject& PrettyObject::add(std::string key, bool value) {
    auto it = std::find_if(members_.begin(), members_.end(),
                           [&](const auto& member) { return member.first == key; });
    std::string text = value ? "true" : "false";
    if (it != members_.end()) {
        it->second = std::move(text);
    } else {
        members_.emplace_back(std::move(key), std::move(text));
    }
    return *this;
}

std::string PrettyObject::text() const {
    if (members_.empty()) return "{}";
    // Sorting pointers leaves members_ in insertion order; keys compare by byte value.
    std::vector<const std::pair<std::string, std::string>*> sorted;
    sorted.reserve(members_.size());
    for (const auto& member : members_) sorted.push_back(&member);
    std::sort(sorted.begin(), sorted.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    std::string out = "{";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        // Each member goes on its own line with a two-space indent, as {\n  "a": true,\n  "b":
        // "x"\n}.
        out += i == 0 ? "\n  " : ",\n  ";
        append_string(out, sorted[i]->first);
        out += ": ";
        out += sorted[i]->second;
    }
    out += "\n}";
    return out;
}

}  // namespace tonvera::json
