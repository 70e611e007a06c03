// fontconfig picks the font, as every other program of the desktop does: the user's and the
// system's configuration (and FONTCONFIG_FILE) decide which of the fonts having the character
// comes first.
#include "platform/window/common/system_fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace tonvera::window {

namespace {

struct PatternFree {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct CharSetFree {
    void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};
struct ConfigFree {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};

// The configuration of the process's first lookup: loaded once, since reading it scans the
// font folders. fontconfig's own default configuration belongs to the host, which may use it
// too; this one is ours.
FcConfig* config() {
    static const std::unique_ptr<FcConfig, ConfigFree> loaded(FcInitLoadConfigAndFonts());
    return loaded.get();
}

}  // namespace

std::optional<SystemFont> system_font_for(char32_t character) {
    FcConfig* const fonts = config();
    if (fonts == nullptr) return std::nullopt;
    const std::unique_ptr<FcCharSet, CharSetFree> wanted(FcCharSetCreate());
    const std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
    if (!wanted || !pattern || !FcCharSetAddChar(wanted.get(), character)) return std::nullopt;
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    // Outline fonts only: the atlas scales glyphs to any size.
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    FcConfigSubstitute(fonts, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const std::unique_ptr<FcPattern, PatternFree> match(FcFontMatch(fonts, pattern.get(), &result));
    if (!match || result != FcResultMatch) return std::nullopt;
    // The best match by family may still lack the character.
    FcCharSet* has = nullptr;
    if (FcPatternGetCharSet(match.get(), FC_CHARSET, 0, &has) != FcResultMatch ||
        !FcCharSetHasChar(has, character)) {
        return std::nullopt;
    }
    FcChar8* file = nullptr;
    int face = 0;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch || file == nullptr) {
        return std::nullopt;
    }
    if (FcPatternGetInteger(match.get(), FC_INDEX, 0, &face) != FcResultMatch) face = 0;
    return SystemFont{reinterpret_cast<const char*>(file), face & 0xFFFF};
}

}  // namespace tonvera::window
