// The characters a window draws beyond the ranges its fonts are baked with ahead (fonts.hpp):
// each from the embedded font where it has the character, else from an installed font that
// has it (system_fonts.hpp); only where none has it does the placeholder U+FFFD stand. Only
// characters in use are baked, into the default font (the one outside text is drawn in).
#pragma once

#include "platform/window/common/font_file.hpp"
#include "platform/window/common/system_fonts.hpp"

#include <imgui.h>

#include <cstddef>
#include <functional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

namespace tonvera::window {

// At most this many characters are taken in beyond the ranges baked ahead; later ones show
// the placeholder (the atlas grows with every glyph, at every size of the zoom).
inline constexpr std::size_t MAX_EXTRA_CHARACTERS = 2048;

class ExtraGlyphs {
public:
    using Lookup = std::function<std::optional<SystemFont>(char32_t)>;
    // embedded: the default font's data; lookup: where a character it lacks comes from.
    ExtraGlyphs(std::span<const unsigned char> embedded, Lookup lookup);

    // Takes in the characters of the UTF-8 text; true when one of them is to be baked now.
    bool use(std::string_view text);

    // The default font's glyph ranges: those baked ahead and the embedded font's characters in
    // use (pairs, ending in 0, as the atlas reads them).
    const std::vector<ImWchar>& embedded_ranges() const { return embedded_ranges_; }
    // A face of an installed font, merged into the default font with its characters in use.
    struct Source {
        FontBytes data;
        int face = 0;
        std::vector<ImWchar> ranges;
    };
    const std::vector<Source>& sources() const { return sources_; }
    // After a failed bake: the installed fonts are left out from then on.
    void drop_sources();

private:
    std::span<const unsigned char> embedded_;
    Lookup lookup_;
    std::set<char32_t> seen_;
    std::size_t taken_ = 0;
    bool sources_dropped_ = false;
    std::vector<ImWchar> embedded_ranges_;
    std::vector<Source> sources_;
    std::vector<SystemFont> source_fonts_;  // one per source
};

}  // namespace tonvera::window
