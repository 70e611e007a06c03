/*
 * BoolParam holds its state in one atomic, set from the host's normalised values or from parsed
 * "On"/"Off" text. param_hash gives each text id the number that PluginInstance stores beside the
 * map entry.
 */
#include "format/params.hpp"

#include "util/unicode.hpp"

#include <cmath>
#include <utility>

namespace tonvera {

namespace {

// Only A to Z are folded, so any other byte, including those of non-ASCII letters, must match
// exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

BoolParam::BoolParam(std::string name, bool default_value, Role role)
    : name_(std::move(name)), default_(default_value), role_(role), value_(default_value) {}

void BoolParam::set_normalized(double value) noexcept {
    // Infinities are numbers: +inf turns the parameter on and -inf turns it off.
    if (std::isnan(value)) return;
    set(value >= 0.5);
}

std::string_view BoolParam::text(bool value) noexcept { return value ? "On" : "Off"; }

bool BoolParam::parse_text(std::string_view text, bool& value) {
    // The whole trimmed text must match: " ON " parses as true, while "o n" or "onn" fail and
    // leave value unchanged.
    const std::string_view trimmed = util::trim_unicode_whitespace(text);
    if (equals_ignoring_ascii_case(trimmed, "on")) {
        value = true;
        return true;
    }
    if (equals_ignoring_ascii_case(trimmed, "off")) {
        value = false;
        return true;
    }
    return false;
}

namespace format {

std::uint32_t param_hash(std::string_view id) noexcept {
    std::uint32_t hash = 2166136261u;
    for (const char c : id) {
        hash ^= static_cast<unsigned char>(c);
        // The multiplication wraps modulo 2^32, as uint32_t arithmetic does.
        hash *= 16777619u;
    }
    return hash & 0x7FFFFFFFu;
}

}  // namespace format

}  // namespace tonvera
