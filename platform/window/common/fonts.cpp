#include "platform/window/common/fonts.hpp"

#include "util/format.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace tonvera::window {

const ImWchar* glyph_ranges() {
    static constexpr ImWchar RANGES[] = {0x0020, 0x017F, 0x2000, 0x206F, 0xFFFD, 0xFFFD, 0};
    return RANGES;
}

std::vector<FontRequest> usable_fonts(std::vector<FontRequest> requests) {
    std::erase_if(requests, [](const FontRequest& font) {
        return !std::isfinite(font.size) || font.size <= 0.0F;
    });
    if (requests.empty()) requests.push_back(FontRequest{});
    return requests;
}

std::vector<ImFont*> bake_fonts(ImFontAtlas& atlas, std::span<const FontRequest> requests,
                                float pixels_per_point) {
    atlas.Clear();
    std::vector<ImFont*> fonts;
    for (const FontRequest& request : requests) {
        const std::span<const unsigned char> data =
            request.family == FontFamily::Monospace ? dejavu_sans_mono() : dejavu_sans();
        ImFontConfig config;
        // The bytes live in the module's read-only data; the atlas must neither free nor
        // write them.
        config.FontDataOwnedByAtlas = false;
        // Sub-pixel positioning pays only while pixels are coarse; at twice the density it
        // would just double the atlas.
        config.OversampleH = pixels_per_point < 2.0F ? 2 : 1;
        config.OversampleV = 1;
        const std::string name = util::format(
            "{} {}", request.family == FontFamily::Monospace ? "DejaVu Sans Mono" : "DejaVu Sans",
            request.size);
        std::copy_n(name.c_str(), std::min(name.size() + 1, sizeof(config.Name) - 1), config.Name);
        ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data.data()),
                                                  static_cast<int>(data.size()),
                                                  request.size * pixels_per_point, &config,
                                                  glyph_ranges());
        if (font == nullptr) return {};
        fonts.push_back(font);
    }
    if (!atlas.Build()) return {};
    return fonts;
}

}  // namespace tonvera::window
