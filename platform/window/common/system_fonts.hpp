// The fonts installed on the system, for the characters the editor's embedded fonts lack: the
// one that has a character (fontconfig's choice on Linux; on Windows the first font of the
// system's and the user's font folders that has it).
#pragma once

#include <filesystem>
#include <optional>

namespace tonvera::window {

// A face of an installed font file (a collection holds several).
struct SystemFont {
    std::filesystem::path file;
    int face = 0;
    friend bool operator==(const SystemFont&, const SystemFont&) = default;
};

// An installed font that has the character, or none. GUI thread.
std::optional<SystemFont> system_font_for(char32_t character);

}  // namespace tonvera::window
