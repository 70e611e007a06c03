// Copies of our texts into the fixed-size fields of VST3 structures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tonvera::format::vst3 {

// Zero-terminated, cut to fit.
template <std::size_t N>
void copy_text(char (&field)[N], std::string_view text) noexcept {
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    for (std::size_t i = 0; i < n; ++i) field[i] = text[i];
    for (std::size_t i = n; i < N; ++i) field[i] = '\0';
}

// UTF-16, zero-terminated, cut to fit `size` units. Our own texts are ASCII.
inline void copy_text(std::int16_t* field, std::size_t size, std::string_view ascii) noexcept {
    const std::size_t n = ascii.size() < size - 1 ? ascii.size() : size - 1;
    for (std::size_t i = 0; i < n; ++i) field[i] = static_cast<unsigned char>(ascii[i]);
    for (std::size_t i = n; i < size; ++i) field[i] = 0;
}

template <std::size_t N>
void copy_text(std::int16_t (&field)[N], std::string_view ascii) noexcept {
    copy_text(field, N, ascii);
}

// A host's zero-terminated UTF-16 text (at most `limit` units) as ASCII; units beyond ASCII
// become '?', which none of our texts contain.
inline std::string ascii_from_utf16(const std::int16_t* text, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; text != nullptr && i < limit && text[i] != 0; ++i) {
        const auto unit = static_cast<std::uint16_t>(text[i]);
        out += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return out;
}

}  // namespace tonvera::format::vst3
