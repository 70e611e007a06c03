/*
 * Translates a Windows virtual-key code into a key number, or nothing when the key is not listed.
 * Only a few letters are mapped, the keypad's Enter is told apart from the main Enter by the
 * extended bit, and the modifier keys map to WindowFrame's own key numbers.
 */
#include "platform/window/windows/win_keys.hpp"

#include "platform/window/window.hpp"

#include <windows.h>

namespace tonvera::window::win32 {

std::optional<int> key_of(unsigned int virtual_key, bool extended) {
    switch (virtual_key) {
        case VK_TAB: return ImGuiKey_Tab;
        case VK_LEFT: return ImGuiKey_LeftArrow;
        case VK_RIGHT: return ImGuiKey_RightArrow;
        case VK_UP: return ImGuiKey_UpArrow;
        case VK_DOWN: return ImGuiKey_DownArrow;
        case VK_PRIOR: return ImGuiKey_PageUp;
        case VK_NEXT: return ImGuiKey_PageDown;
        case VK_HOME: return ImGuiKey_Home;
        case VK_END: return ImGuiKey_End;
        case VK_INSERT: return ImGuiKey_Insert;
        case VK_DELETE: return ImGuiKey_Delete;
        case VK_BACK: return ImGuiKey_Backspace;
        case VK_SPACE: return ImGuiKey_Space;
        // Both Enter keys share VK_RETURN; only the extended bit separates them.
        case VK_RETURN: return extended ? ImGuiKey_KeyPadEnter : ImGuiKey_Enter;
        case VK_ESCAPE: return ImGuiKey_Escape;
        case 'A': return ImGuiKey_A;
        case 'C': return ImGuiKey_C;
        case 'V': return ImGuiKey_V;
        case 'X': return ImGuiKey_X;
        case 'Y': return ImGuiKey_Y;
        case 'Z': return ImGuiKey_Z;
        // These generic codes cover both the left and right keys, so the two sides give the same
        // key.
        case VK_CONTROL: return WindowFrame::KEY_CTRL;
        case VK_SHIFT: return WindowFrame::KEY_SHIFT;
        case VK_MENU: return WindowFrame::KEY_ALT;
        case VK_LWIN:
        case VK_RWIN: return WindowFrame::KEY_SUPER;
        // The shell's key handler drops keys that give nothing here and does not record them as
        // held.
        default: return std::nullopt;
    }
}

}  // namespace tonvera::window::win32
