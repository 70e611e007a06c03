/*
 * Implements the header's UTF-8 helpers on top of one decoder, decode_one, which checks a single
 * sequence and, when it is invalid, reports how many bytes to skip. Trimming, validation and lossy
 * conversion all walk the text by calling it repeatedly. The boundary helpers only test
 * continuation bits.
 */
#include "util/unicode.hpp"

#include <cstdint>

namespace tonvera::util {

namespace {

// Decodes one UTF-8 sequence at text[i]. Returns the number of bytes of a valid sequence
// (and the character in out), or 0 with bad set to the length of the maximal invalid
// subsequence to replace.
std::size_t decode_one(std::string_view text, std::size_t i, char32_t& out, std::size_t& bad) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t b0 = byte(i);
    // left counts the remaining bytes including b0, so a k that reaches left means the sequence is
    // cut off at the end of the text.
    const std::size_t left = text.size() - i;
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    char32_t c = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
        // The narrower second-byte range rejects overlong forms after E0 and UTF-16 surrogates
        // after ED. Likewise F0 rejects overlong forms and F4 stops at U+10FFFF.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // C0, C1, F5..FF and lone continuation bytes can never start a sequence, so only this byte
        // is replaced.
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (k >= left) {
            bad = k;
            return 0;
        }
        const std::uint8_t b = byte(i + k);
        const std::uint8_t min = k == 1 ? lo : 0x80;
        const std::uint8_t max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            // The first k bytes form the maximal invalid subsequence. For example, E2 82 41 gives
            // bad = 2, so one U+FFFD stands for E2 82 and 41 is decoded next.
            bad = k;
            return 0;
        }
        c = (c << 6) | (b & 0x3F);
    }
    out = c;
    return need + 1;
}

}  // namespace

bool is_unicode_whitespace(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    // Forward over leading white space.
    std::size_t start = 0;
    while (start < text.size()) {
        char32_t c = 0;
        std::size_t bad = 0;
        const std::size_t n = decode_one(text, start, c, bad);
        if (n == 0 || !is_unicode_whitespace(c)) break;
        start += n;
    }
    // Backward: find the last character that is not white space.
    std::size_t end = start;
    // end starts at start, so text made only of white space yields an empty view.
    std::size_t i = start;
    while (i < text.size()) {
        char32_t c = 0;
        std::size_t bad = 0;
        const std::size_t n = decode_one(text, i, c, bad);
        if (n == 0) {
            i += bad;
            // Invalid bytes count as non-white, so they stay inside the trimmed result.
            end = i;
            continue;
        }
        i += n;
        if (!is_unicode_whitespace(c)) end = i;
    }
    return text.substr(start, end - start);
}

bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_valid_utf8(std::string_view bytes) { return utf8_valid_up_to(bytes) == bytes.size(); }

std::size_t utf8_valid_up_to(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t c = 0;
        std::size_t bad = 0;
        const std::size_t n = decode_one(bytes, i, c, bad);
        if (n == 0) break;
        i += n;
    }
    return i;
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t c = 0;
        std::size_t bad = 0;
        const std::size_t n = decode_one(bytes, i, c, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::size_t floor_char_boundary(std::string_view text, std::size_t max_bytes) {
    if (max_bytes >= text.size()) return text.size();
    std::size_t i = max_bytes;
    while (i > 0 && (static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) --i;
    return i;
}

std::size_t ceil_char_boundary(std::string_view text, std::size_t index) {
    std::size_t i = index;
    while (i < text.size() && (static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) ++i;
    // An index past the end is clamped to text.size().
    return i < text.size() ? i : text.size();
}

}  // namespace tonvera::util
