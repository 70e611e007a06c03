// Text formatting for messages: "{}" placeholders filled in order (no <format> in g++ 12).
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tonvera::util {

// Shortest text that reads back to the same value ("0.1", "-6", "1e+20").
std::string number_text(double value);
std::string number_text(float value);

// Fixed-point text with the given number of decimals, rounded to nearest ("%.Nf");
// with plus, a sign is always written ("+2.5").
std::string fixed(double value, int decimals, bool plus = false);

inline std::string to_text(std::string_view s) { return std::string(s); }
inline std::string to_text(const char* s) { return std::string(s); }
inline std::string to_text(const std::string& s) { return s; }
inline std::string to_text(char c) { return std::string(1, c); }
inline std::string to_text(bool b) { return b ? "true" : "false"; }
template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
std::string to_text(I value) {
    return std::to_string(value);
}
inline std::string to_text(double value) { return number_text(value); }
inline std::string to_text(float value) { return number_text(value); }

// Replaces each "{}" of pattern by the next argument's text; "{{" and "}}" are literal braces.
// Missing arguments leave "{}" as it stands; surplus arguments are ignored.
std::string format_list(std::string_view pattern, std::initializer_list<std::string_view> args);

template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return format_list(pattern, {});
    } else {
        const std::string texts[] = {to_text(args)...};
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return format_list(pattern, {std::string_view(texts[I])...});
        }(std::make_index_sequence<sizeof...(Args)>{});
    }
}

}  // namespace tonvera::util
