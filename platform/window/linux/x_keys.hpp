// X11 key symbols as the key numbers of WindowFrame.
#pragma once

#include <X11/Xlib.h>

#include <optional>

namespace tonvera::window::x11 {

// The ImGuiKey_* or modifier number of a key symbol, or none for keys ImGui does not read.
std::optional<int> key_of(KeySym symbol);

}  // namespace tonvera::window::x11
