/*
 * Reads font files into shared byte buffers and asks the bundled TrueType reader which faces and
 * characters they hold. load_font_file keeps one buffer per path behind a mutex, so later calls
 * for the same path share it, a failed read included; read_font_file does the reading and refuses
 * empty, oversized or short files. face_has and face_characters go through open_face, which checks
 * the face index and offset before the reader touches the tables.
 */
#include "platform/window/common/font_file.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

// The atlas's own TrueType reader, a private copy: its functions stay inside this file.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <imstb_truetype.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace tonvera::window {

namespace {

// Larger files are no fonts a window would draw with.
constexpr std::uintmax_t MAX_FONT_FILE_BYTES = 256U * 1024U * 1024U;

}  // namespace

FontBytes read_font_file(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    // A size that cannot be read, 0 bytes, or more than 256 MiB gives null before any byte is
    // read.
    if (error || size == 0 || size > MAX_FONT_FILE_BYTES) return nullptr;
    std::ifstream in(file, std::ios::binary);
    if (!in) return nullptr;
    auto data = std::make_shared<std::vector<unsigned char>>((std::istreambuf_iterator<char>(in)),
                                                             std::istreambuf_iterator<char>());
    // A read that ends early, or a file whose length changed after file_size, yields a count other
    // than size and counts as unreadable.
    if (data->size() != size) return nullptr;
    return data;
}

FontBytes load_font_file(const std::filesystem::path& file) {
    static std::mutex lock;
    // Keyed by the path as given, and paths compare lexically, so two spellings of one file are
    // read and kept twice.
    static std::map<std::filesystem::path, FontBytes> loaded;
    const std::lock_guard guard(lock);
    if (const auto found = loaded.find(file); found != loaded.end()) return found->second;
    FontBytes bytes = read_font_file(file);
    // A null result is kept as well: a file that failed once is not read again in this process,
    // even if it becomes readable later.
    loaded.emplace(file, bytes);
    return bytes;
}

int face_count(std::span<const unsigned char> data) {
    // The reader trusts its input's tables; it is given at least a header's worth.
    if (data.size() < 12) return 0;
    return std::max(stbtt_GetNumberOfFonts(data.data()), 0);
}

namespace {

// The face's reader, when the atlas could draw it.
std::optional<stbtt_fontinfo> open_face(std::span<const unsigned char> data, int face) {
    if (face < 0 || face >= face_count(data)) return std::nullopt;
    const int offset = stbtt_GetFontOffsetForIndex(data.data(), face);
    // An offset at or past the end would send the reader outside the buffer, so such data is
    // refused.
    if (offset < 0 || static_cast<std::size_t>(offset) >= data.size()) return std::nullopt;
    stbtt_fontinfo info{};
    if (stbtt_InitFont(&info, data.data(), offset) == 0) return std::nullopt;
    return info;
}

}  // namespace

bool face_has(std::span<const unsigned char> data, int face, char32_t character) {
    const std::optional<stbtt_fontinfo> info = open_face(data, face);
    // Glyph index 0 is the font's missing-glyph outline, so only a nonzero index means the face
    // has the character.
    return info && stbtt_FindGlyphIndex(&*info, static_cast<int>(character)) != 0;
}

std::vector<bool> face_characters(std::span<const unsigned char> data, int face) {
    // One entry per code point, so has[c] answers for c directly; the face is opened once for all
    // 65536 lookups.
    std::vector<bool> has(0x10000, false);
    const std::optional<stbtt_fontinfo> info = open_face(data, face);
    if (!info) return has;
    for (int c = 0; c < 0x10000; ++c)
        has[static_cast<std::size_t>(c)] = stbtt_FindGlyphIndex(&*info, c) != 0;
    return has;
}

}  // namespace tonvera::window
