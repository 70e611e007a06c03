/*
 * Converts text between UTF-8 and UTF-16 with the system conversion functions and turns error
 * codes into messages. Input longer than PIECE units is cut by utf8_piece or utf16_piece at a
 * character boundary. Each piece is converted in two calls, one to size and one to fill, and
 * appended to the output. to_utf8_exact instead works in a single call and fails rather than
 * replacing bad input.
 */
#include "platform/windows/utf16.hpp"

#include "util/format.hpp"

#include <windows.h>

#include <memory>

namespace tonvera::platform::windows {

namespace {

// The conversion functions count in int: longer texts go through in pieces that end on a
// whole character.
constexpr std::size_t PIECE = 1u << 28;

// Steps back over continuation bytes (10xxxxxx) at the cut: if a three-byte character starts at
// PIECE-1, bytes PIECE and PIECE+1 continue it, text[PIECE] is one, and end becomes PIECE-1, so
// the whole character goes to the next piece.
std::size_t utf8_piece(std::string_view text) {
    if (text.size() <= PIECE) return text.size();
    std::size_t end = PIECE;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

std::size_t utf16_piece(std::wstring_view text) {
    if (text.size() <= PIECE) return text.size();
    // A high surrogate as the last unit of the piece would be split from its low half, so the
    // piece stops one unit earlier.
    const wchar_t last = text[PIECE - 1];
    return last >= 0xD800 && last <= 0xDBFF ? PIECE - 1 : PIECE;
}

}  // namespace

std::wstring to_utf16(std::string_view utf8) {
    std::wstring out;
    while (!utf8.empty()) {
        const std::size_t take = utf8_piece(utf8);
        const int in = static_cast<int>(take);
        const int need = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
        // A piece that converts to nothing ends the loop; what was converted so far is returned.
        if (need <= 0) break;
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(need));
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, out.data() + at, need);
        utf8.remove_prefix(take);
    }
    return out;
}

std::string to_utf8(std::wstring_view utf16) {
    std::string out;
    while (!utf16.empty()) {
        const std::size_t take = utf16_piece(utf16);
        const int in = static_cast<int>(take);
        const int need =
            WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, nullptr, 0, nullptr, nullptr);
        if (need <= 0) break;
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(need));
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, out.data() + at, need, nullptr, nullptr);
        utf16.remove_prefix(take);
    }
    return out;
}

std::optional<std::string> to_utf8_exact(std::wstring_view utf16) {
    if (utf16.empty()) return std::string();
    // Exact conversion is done in one call, so input longer than one piece gives none instead of
    // being split.
    if (utf16.size() > PIECE) return std::nullopt;
    const int in = static_cast<int>(utf16.size());
    // WC_ERR_INVALID_CHARS makes the sizing call fail on an unpaired surrogate, which becomes none
    // below.
    const int need = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), in, nullptr,
                                         0, nullptr, nullptr);
    if (need <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(need), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), in, out.data(), need, nullptr,
                        nullptr);
    return out;
}

std::string error_text(std::uint32_t code) {
    struct LocalFreer {
        void operator()(wchar_t* text) const noexcept { LocalFree(text); }
    };
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its pointer
    // through &buffer, hence the cast; owned frees it.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalFreer> owned(buffer);
    // The length returned excludes the terminating zero; no buffer means no message and an empty
    // view.
    std::wstring_view text(buffer, buffer != nullptr ? length : 0);
    // System messages end with a line break and sometimes a space; these are cut so the text fits
    // inside a sentence.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    // Without a message, the text is "error " followed by the code in decimal.
    return text.empty() ? util::format("error {}", code) : to_utf8(text);
}

}  // namespace tonvera::platform::windows
