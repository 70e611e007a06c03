// Input between the window system and the GUI toolkit. ImGui 1.86 reads the state of each
// button and key once per frame, so a press and a release that arrive between two frames
// would be lost: the window system's events wait in a queue, and each frame takes only a
// batch in which no button or key changes twice (and whose order ImGui cannot confuse).
#pragma once

#include "platform/window/window.hpp"

#include <cstddef>
#include <vector>
#include <span>
#include <variant>

namespace tonvera::window {

// Pointer position in logical points; the pointer left the window when both are -FLT_MAX.
struct MouseMove {
    float x = 0.0F;
    float y = 0.0F;
};
// ImGui's button numbers: 0 left, 1 right, 2 middle.
struct MouseButton {
    int button = 0;
    bool down = false;
};
struct MouseWheel {
    float horizontal = 0.0F;
    float vertical = 0.0F;
};
// A key number of WindowFrame (ImGuiKey_* or one of the modifiers).
struct KeyChange {
    int key = 0;
    bool down = false;
};
// Another press of a key that is held (the system's auto-repeat): no change for the toolkit,
// one more press for the frame.
struct KeyRepeat {
    int key = 0;
};
struct TextInput {
    char32_t character = 0;
};
struct FocusChange {
    bool focused = false;
};

using InputEvent =
    std::variant<MouseMove, MouseButton, MouseWheel, KeyChange, KeyRepeat, TextInput, FocusChange>;

// How many of the first events one frame takes: it stops before a second change of the same
// button or key, a pointer move or wheel turn after a button change (a click lands where it
// was made), a button's release after a pointer move (a drag ends where it was taken), a key
// change after a button change, a modifier's change after another key's press (Shift let go
// straight after Tab must not turn Shift+Tab into Tab), and, apart from the letter keys of the
// editing shortcuts, a key change after text and text after a key change while a text field
// is active (the field takes a frame's text before its keys).
std::size_t frame_batch_length(std::span<const InputEvent> events, bool text_field_active);

class InputQueue {
public:
    static constexpr int MOUSE_BUTTONS = 3;

    void move(float x, float y);
    void wheel(float horizontal, float vertical);
    // A transition that repeats the button's queued state is dropped.
    void button(int button, bool down);
    // Every press is counted, auto-repeats included, for the frame whose batch holds it: a
    // press stays in its place among the text and the other keys.
    void key(int key, bool down);
    void text(char32_t character);
    // Losing the keyboard focus also releases every key that is held. The buttons follow the
    // pointer, not the keyboard: a press stays held until its release, or until the window
    // loses the pointer (release_buttons), whatever happens to the focus meanwhile.
    void focus(bool focused);
    void release_buttons();

    // Feeds the next frame's batch into io; true when events are left for later frames.
    bool feed(ImGuiIO& io);
    bool empty() const { return events_.empty(); }

    // The presses of the batches fed since clear_presses().
    const WindowFrame::KeyPresses& presses() const { return presses_; }
    void clear_presses() { presses_.fill(0); }

private:
    std::vector<InputEvent> events_;
    WindowFrame::KeyPresses presses_{};
    std::array<bool, WindowFrame::KEY_COUNT> keys_down_{};
    std::array<bool, MOUSE_BUTTONS> buttons_down_{};
};

}  // namespace tonvera::window
