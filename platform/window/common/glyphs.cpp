#include "platform/window/common/glyphs.hpp"

#include "platform/window/common/fonts.hpp"

#include <imgui_internal.h>

#include <algorithm>

namespace tonvera::window {

namespace {

bool baked_ahead(char32_t character) {
    for (const ImWchar* range = glyph_ranges(); range[0] != 0; range += 2) {
        if (character >= range[0] && character <= range[1]) return true;
    }
    return false;
}

// Puts the character in as a range of its own, before the list's closing 0.
void add_range(std::vector<ImWchar>& ranges, char32_t character) {
    const auto c = static_cast<ImWchar>(character);
    ranges.insert(ranges.end() - 1, {c, c});
}

}  // namespace

ExtraGlyphs::ExtraGlyphs(std::span<const unsigned char> embedded, Lookup lookup)
    : embedded_(embedded), lookup_(std::move(lookup)) {
    for (const ImWchar* range = glyph_ranges(); range[0] != 0; range += 2) {
        embedded_ranges_.push_back(range[0]);
        embedded_ranges_.push_back(range[1]);
    }
    embedded_ranges_.push_back(0);
}

bool ExtraGlyphs::use(std::string_view text) {
    bool grew = false;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (at < end) {
        unsigned int c = 0;
        // Decoded as the toolkit decodes what it draws (invalid bytes: U+FFFD, baked ahead).
        const int length = ImTextCharFromUtf8(&c, at, end);
        at += std::max(length, 1);
        const auto character = static_cast<char32_t>(c);
        // Control characters are never drawn; the toolkit draws nothing beyond U+FFFF.
        if (character < 0x20 || character > 0xFFFF || baked_ahead(character)) continue;
        if (!seen_.insert(character).second) continue;
        if (taken_ >= MAX_EXTRA_CHARACTERS) continue;
        if (face_has(embedded_, 0, character)) {
            add_range(embedded_ranges_, character);
        } else if (const std::optional<SystemFont> font =
                       sources_dropped_ || !lookup_ ? std::nullopt : lookup_(character)) {
            const auto known = std::find(source_fonts_.begin(), source_fonts_.end(), *font);
            std::size_t index = static_cast<std::size_t>(known - source_fonts_.begin());
            if (known == source_fonts_.end()) {
                const FontBytes data = load_font_file(font->file);
                // A file the atlas could not draw from: the placeholder stays.
                if (!data || !face_has(*data, font->face, character)) continue;
                source_fonts_.push_back(*font);
                sources_.push_back(Source{data, font->face, {0}});
                index = sources_.size() - 1;
            } else if (!face_has(*sources_[index].data, font->face, character)) {
                continue;
            }
            add_range(sources_[index].ranges, character);
        } else {
            continue;  // no font has it
        }
        ++taken_;
        grew = true;
    }
    return grew;
}

void ExtraGlyphs::drop_sources() {
    sources_.clear();
    source_fonts_.clear();
    sources_dropped_ = true;
}

}  // namespace tonvera::window
