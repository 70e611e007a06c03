/*
 * Chooses and bakes the editor's fonts into the toolkit's atlas. usable_fonts filters the requests
 * first; bake_fonts then clears the atlas, adds one font per request from the embedded DejaVu
 * data, merges the extra glyph sources into the first font only, and builds the atlas. Any failed
 * step returns an empty list with the atlas already cleared.
 */
#include "platform/window/common/fonts.hpp"

#include "platform/window/common/glyphs.hpp"
#include "util/format.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace tonvera::window {

const ImWchar* glyph_ranges() {
    // Pairs of inclusive first and last code points, closed by 0: 0x0020 to 0x017F, 0x2000 to
    // 0x206F, and 0xFFFD alone.
    static constexpr ImWchar RANGES[] = {0x0020, 0x017F, 0x2000, 0x206F, 0xFFFD, 0xFFFD, 0};
    return RANGES;
}

std::vector<FontRequest> usable_fonts(std::vector<FontRequest> requests) {
    std::erase_if(requests, [](const FontRequest& font) {
        // A NaN size would compare false against 0 and survive a plain <= test; isfinite drops it
        // along with infinities, 0 and negative sizes.
        return !std::isfinite(font.size) || font.size <= 0.0F;
    });
    // With nothing left a default request is added, so bake_fonts always has a first font to make
    // the default.
    if (requests.empty()) requests.push_back(FontRequest{});
    return requests;
}

std::vector<ImFont*> bake_fonts(ImFontAtlas& atlas, std::span<const FontRequest> requests,
                                float pixels_per_point, const ExtraGlyphs* extra) {
    atlas.Clear();
    std::vector<ImFont*> fonts;
    for (const FontRequest& request : requests) {
        // fonts is empty only while the first request is added, so only that request, the default
        // font, takes the extra characters.
        const bool with_extra = extra != nullptr && fonts.empty();
        const std::span<const unsigned char> data =
            request.family == FontFamily::Monospace ? dejavu_sans_mono() : dejavu_sans();
        ImFontConfig config;
        // The bytes live in the module's read-only data (or in the process's cache of font
        // files); the atlas must neither free nor write them.
        config.FontDataOwnedByAtlas = false;
        // Sub-pixel positioning pays only while pixels are coarse; at twice the density it
        // would just double the atlas.
        config.OversampleH = pixels_per_point < 2.0F ? 2 : 1;
        config.OversampleV = 1;
        const std::string name = util::format(
            "{} {}", request.family == FontFamily::Monospace ? "DejaVu Sans Mono" : "DejaVu Sans",
            request.size);
        // At most sizeof(config.Name) - 1 bytes are copied, the terminator included when the name
        // fits; a longer name is cut and the array's last byte is left untouched.
        std::copy_n(name.c_str(), std::min(name.size() + 1, sizeof(config.Name) - 1), config.Name);
        // Example: size 13 at 1.5 pixels per point bakes at 19.5 pixels.
        const float pixels = request.size * pixels_per_point;
        ImFont* font = atlas.AddFontFromMemoryTTF(
            const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()), pixels, &config,
            with_extra ? extra->embedded_ranges().data() : glyph_ranges());
        if (font == nullptr) return {};
        if (with_extra) {
            for (const ExtraGlyphs::Source& source : extra->sources()) {
                ImFontConfig merged = config;
                merged.MergeMode = true;
                // FontNo picks the face inside a collection file, the same face ExtraGlyphs
                // checked with face_has.
                merged.FontNo = source.face;
                font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(source.data->data()),
                                                  static_cast<int>(source.data->size()), pixels,
                                                  &merged, source.ranges.data());
                if (font == nullptr) return {};
            }
        }
        fonts.push_back(font);
    }
    if (!atlas.Build()) return {};
    return fonts;
}

}  // namespace tonvera::window
