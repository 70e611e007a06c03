// The editor's fonts: DejaVu Sans and DejaVu Sans Mono, embedded in the module (the licence
// is fonts/LICENSE), baked into the toolkit's atlas at the window's pixels per point.
#pragma once

#include "platform/window/window.hpp"

#include <span>
#include <vector>

namespace tonvera::window {

// The TrueType files, generated into the build from the fonts-dejavu-core package.
std::span<const unsigned char> dejavu_sans();
std::span<const unsigned char> dejavu_sans_mono();

// Baked ahead: Basic Latin to Latin Extended-A, General Punctuation (the ellipsis among it),
// U+FFFD. Other characters are baked once in use (glyphs.hpp).
const ImWchar* glyph_ranges();

// The requests a window bakes: those of a positive, finite size, or the default font when
// none is left.
std::vector<FontRequest> usable_fonts(std::vector<FontRequest> requests);

class ExtraGlyphs;

// Clears the atlas and bakes every request at size x pixels_per_point pixels, the first (the
// default font) with the characters in use beyond the ranges baked ahead, when given; the
// fonts come back in request order, or none when the atlas could not be built.
std::vector<ImFont*> bake_fonts(ImFontAtlas& atlas, std::span<const FontRequest> requests,
                                float pixels_per_point, const ExtraGlyphs* extra = nullptr);

}  // namespace tonvera::window
