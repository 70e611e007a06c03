// Windows' virtual-key codes to the key numbers of WindowFrame.
#pragma once

#include <optional>

namespace tonvera::window::win32 {

// extended: the key message's extended-key bit (the keypad's Enter has it).
std::optional<int> key_of(unsigned int virtual_key, bool extended);

}  // namespace tonvera::window::win32
