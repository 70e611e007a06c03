/*
 * Maps X11 key symbols to the key numbers WindowFrame counts: ImGuiKey_* values for navigation,
 * editing and a few letters, and WindowFrame's own numbers for the modifiers.
 */
#include "platform/window/linux/x_keys.hpp"

#include "platform/window/window.hpp"

#include <X11/keysym.h>

namespace tonvera::window::x11 {

std::optional<int> key_of(KeySym symbol) {
    switch (symbol) {
        // Shift+Tab commonly yields XK_ISO_Left_Tab, so both symbols are Tab.
        case XK_Tab:
        case XK_ISO_Left_Tab: return ImGuiKey_Tab;
        // Each keypad navigation symbol gives the same key as its main-block twin.
        case XK_Left:
        case XK_KP_Left: return ImGuiKey_LeftArrow;
        case XK_Right:
        case XK_KP_Right: return ImGuiKey_RightArrow;
        case XK_Up:
        case XK_KP_Up: return ImGuiKey_UpArrow;
        case XK_Down:
        case XK_KP_Down: return ImGuiKey_DownArrow;
        case XK_Page_Up:
        case XK_KP_Page_Up: return ImGuiKey_PageUp;
        case XK_Page_Down:
        case XK_KP_Page_Down: return ImGuiKey_PageDown;
        case XK_Home:
        case XK_KP_Home: return ImGuiKey_Home;
        case XK_End:
        case XK_KP_End: return ImGuiKey_End;
        case XK_Insert:
        case XK_KP_Insert: return ImGuiKey_Insert;
        case XK_Delete:
        case XK_KP_Delete: return ImGuiKey_Delete;
        case XK_BackSpace: return ImGuiKey_Backspace;
        case XK_space: return ImGuiKey_Space;
        case XK_Return: return ImGuiKey_Enter;
        case XK_Escape: return ImGuiKey_Escape;
        case XK_KP_Enter: return ImGuiKey_KeyPadEnter;
        // The symbol follows Shift, so each letter's two cases give one key; only the letters of
        // the toolkit's select-all, copy, paste, cut, redo and undo shortcuts are mapped.
        case XK_a:
        case XK_A: return ImGuiKey_A;
        case XK_c:
        case XK_C: return ImGuiKey_C;
        case XK_v:
        case XK_V: return ImGuiKey_V;
        case XK_x:
        case XK_X: return ImGuiKey_X;
        case XK_y:
        case XK_Y: return ImGuiKey_Y;
        case XK_z:
        case XK_Z: return ImGuiKey_Z;
        case XK_Control_L:
        case XK_Control_R: return WindowFrame::KEY_CTRL;
        case XK_Shift_L:
        case XK_Shift_R: return WindowFrame::KEY_SHIFT;
        case XK_Alt_L:
        // Meta counts as Alt; left and right modifiers are not told apart.
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R: return WindowFrame::KEY_ALT;
        case XK_Super_L:
        case XK_Super_R: return WindowFrame::KEY_SUPER;
        // Callers drop keys without a number.
        default: return std::nullopt;
    }
}

}  // namespace tonvera::window::x11
