#include "protocol/json/json.hpp"

#include "util/unicode.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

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
    if (!std::isfinite(value)) return "null";
    std::array<char, 64> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    if (ec != std::errc{}) return "null";
    std::string text(buf.data(), end);
    // A whole number reads "6" from to_chars; JSON readers and people expect "6.0".
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

PrettyObject& PrettyObject::add(std::string key, std::string value) {
    std::string text;
    append_string(text, value);
    auto it = std::find_if(members_.begin(), members_.end(),
                           [&](const auto& member) { return member.first == key; });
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
    std::vector<const std::pair<std::string, std::string>*> sorted;
    sorted.reserve(members_.size());
    for (const auto& member : members_) sorted.push_back(&member);
    std::sort(sorted.begin(), sorted.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    std::string out = "{";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        out += i == 0 ? "\n  " : ",\n  ";
        append_string(out, sorted[i]->first);
        out += ": ";
        out += sorted[i]->second;
    }
    out += "\n}";
    return out;
}

}  // namespace tonvera::json
