/*
 * Turns numbers into text and fills "{}" placeholders. Floating-point values use std::to_chars's
 * shortest round-trip form, fixed-point text uses snprintf, and format_list copies the pattern
 * while substituting arguments in order.
 */
#include "util/format.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace tonvera::util {

namespace {

template <class F>
std::string shortest(F value) {
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    if (ec != std::errc{}) return "NaN";
    return std::string(buf.data(), end);
}

}  // namespace

std::string number_text(double value) { return shortest(value); }
std::string number_text(float value) { return shortest(value); }

std::string fixed(double value, int decimals, bool plus) {
    std::array<char, 512> buf{};
    // The precision travels as an argument: fixed(2.5, 1, true) formats with "%+.*f" and precision
    // 1 to give "+2.5".
    const int n = std::snprintf(buf.data(), buf.size(), plus ? "%+.*f" : "%.*f", decimals, value);
    if (n < 0) return {};
    // snprintf returns the full length it wanted; capping at 511 keeps truncated output within
    // what the buffer holds.
    return std::string(buf.data(),
                       std::min<std::size_t>(static_cast<std::size_t>(n), buf.size() - 1));
}

std::string format_list(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(pattern.size() + 16 * args.size());
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        const bool has_next = i + 1 < pattern.size();
        // Escapes are tested before placeholders, so in "{{}} {}" the "{{" and "}}" pairs become
        // "{}" and only the last pair takes an argument.
        if (c == '{' && has_next && pattern[i + 1] == '{') {
            out += '{';
            ++i;
        } else if (c == '}' && has_next && pattern[i + 1] == '}') {
            out += '}';
            ++i;
        } else if (c == '{' && has_next && pattern[i + 1] == '}') {
            if (next != args.end()) {
                out += *next++;
            } else {
                out += "{}";
            }
            // Skips the second character of the pair just handled.
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace tonvera::util
