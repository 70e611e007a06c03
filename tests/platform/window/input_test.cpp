/*
 * Checks how input is split into frames: frame_batch_length says how many leading events one frame
 * can take before a change conflicts with one already taken, and InputQueue records events,
 * applies one such batch to an ImGuiIO per feed call and counts key presses per frame apart from
 * the changes it queues. feed needs a current ImGui context.
 */
#include "platform/window/common/input.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tonvera::window {
namespace {

TEST(InputBatch, OneFrameTakesNoConflictingChanges) {
    const InputEvent press{MouseButton{0, true}};
    const InputEvent release{MouseButton{0, false}};
    const InputEvent right{MouseButton{1, true}};
    const InputEvent move{MouseMove{5.0F, 5.0F}};
    const InputEvent wheel{MouseWheel{0.0F, 1.0F}};
    const InputEvent up_down{KeyChange{ImGuiKey_UpArrow, true}};
    const InputEvent up_up{KeyChange{ImGuiKey_UpArrow, false}};
    const InputEvent down_down{KeyChange{ImGuiKey_DownArrow, true}};
    const InputEvent backspace{KeyChange{ImGuiKey_Backspace, true}};
    const InputEvent letter_v{KeyChange{ImGuiKey_V, true}};
    const InputEvent tab{KeyChange{ImGuiKey_Tab, true}};
    const InputEvent shift_down{KeyChange{WindowFrame::KEY_SHIFT, true}};
    const InputEvent shift_up{KeyChange{WindowFrame::KEY_SHIFT, false}};
    const InputEvent text{TextInput{U'a'}};
    const InputEvent focus{FocusChange{true}};

    struct Case {
        const char* name;
        std::vector<InputEvent> events;
        // Whether a text field has the keyboard, which makes typed text and a following editing
        // key conflict.
        bool text_field;
        // How many leading events fit in one frame; the first conflicting event and all after it
        // wait for the next frame.
        std::size_t taken;
    };
    // A second change of the same button or key, a move after a press or after wheel turns, or a
    // key after a click ends the batch; a modifier change after a key press ends it too, though
    // not after a key release, and focus changes never do.
    const Case cases[] = {
        {"empty", {}, false, 0},
        {"press then release of one button", {press, release}, false, 1},
        {"move, then a click", {move, press, release}, false, 2},
        {"a click stays where it was made", {press, move}, false, 1},
        {"a drag's last move before its release", {move, release}, false, 1},
        {"two buttons", {press, right}, false, 2},
        {"one key twice", {up_down, up_up}, false, 1},
        {"two keys", {up_down, down_down}, false, 2},
        {"wheel turns add up", {wheel, wheel}, false, 2},
        {"move after wheel", {wheel, move}, false, 1},
        {"text before an editing key", {text, text, backspace}, true, 2},
        {"text after an editing key in a field", {backspace, text}, true, 1},
        {"text after an editing key outside a field", {backspace, text}, false, 2},
        {"text and shortcut letters mix", {letter_v, text, letter_v}, true, 2},
        {"key after a click", {press, up_down}, false, 1},
        {"a modifier, then the key it changes", {shift_down, tab}, false, 2},
        {"a key keeps the modifiers it was pressed with", {shift_down, tab, shift_up}, false, 2},
        {"nor may a modifier join a key pressed before it", {tab, shift_down}, false, 1},
        {"a key's release leaves the modifiers free", {up_up, shift_up}, false, 2},
        {"focus never waits", {focus, press, focus}, false, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frame_batch_length(c.events, c.text_field), c.taken) << c.name;
    }
}

TEST(InputQueue, CountsEveryPressInItsFrameButQueuesOnlyChanges) {
    InputQueue queue;
    // A held key repeats as presses alone.
    queue.key(ImGuiKey_UpArrow, true);
    queue.key(ImGuiKey_UpArrow, true);
    queue.key(ImGuiKey_UpArrow, true);
    queue.key(ImGuiKey_UpArrow, false);
    queue.key(ImGuiKey_UpArrow, true);
    queue.key(ImGuiKey_UpArrow, false);
    queue.button(0, false);                           // a release whose press we never saw
    EXPECT_EQ(queue.presses()[ImGuiKey_UpArrow], 0);  // nothing fed yet

    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    std::vector<bool> up_per_frame;
    std::vector<int> presses_per_frame;
    // Feeds frame after frame until feed reports nothing left, recording each frame's up-arrow
    // state and press count of the given key, and clearing the count before the next frame.
    const auto frames = [&](int key) {
        up_per_frame.clear();
        presses_per_frame.clear();
        bool left = true;
        while (left) {
            left = queue.feed(io);
            up_per_frame.push_back(io.KeysDown[ImGuiKey_UpArrow]);
            presses_per_frame.push_back(queue.presses()[key]);
            queue.clear_presses();
        }
    };
    frames(ImGuiKey_UpArrow);
    EXPECT_EQ(up_per_frame, (std::vector<bool>{true, false, true, false}));
    // The three presses of the held key make one down change but all count in the first frame; the
    // release, press and release after them each take a frame of their own.
    EXPECT_EQ(presses_per_frame, (std::vector<int>{3, 0, 1, 0}));

    // A press waits behind the text typed before it, as the key itself does: Tab after typing
    // leaves the text field only once it took the text.
    io.WantTextInput = true;
    queue.text(U'a');
    queue.key(ImGuiKey_Tab, true);
    queue.key(ImGuiKey_Tab, false);
    frames(ImGuiKey_Tab);
    // Frame one takes the text, frame two the Tab press that conflicts with it, frame three the
    // Tab release.
    EXPECT_EQ(presses_per_frame, (std::vector<int>{0, 1, 0}));
    ImGui::DestroyContext(context);
}

// Keys follow the keyboard's focus, buttons the pointer: a press goes on while the focus moves
// (a host taking the keyboard back during a drag), and ends when the pointer is lost.
TEST(InputQueue, LosingFocusReleasesKeysAndLosingThePointerButtons) {
    InputQueue queue;
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Feeds until the queue has nothing left, applying every queued change.
    const auto drain = [&] {
        while (queue.feed(io)) {
        }
    };
    queue.key(WindowFrame::KEY_SHIFT, true);
    queue.button(0, true);
    drain();
    ASSERT_TRUE(io.KeyShift);
    ASSERT_TRUE(io.MouseDown[0]);

    // Losing the focus releases held keys, the shift modifier included, but leaves mouse buttons
    // down; only release_buttons lets them go.
    queue.focus(false);
    queue.focus(true);
    drain();
    EXPECT_FALSE(io.KeyShift);
    EXPECT_FALSE(io.KeysDown[WindowFrame::KEY_SHIFT]);
    EXPECT_TRUE(io.MouseDown[0]);

    queue.release_buttons();
    drain();
    EXPECT_FALSE(io.MouseDown[0]);
    // Nothing stays queued as held: the next press is a change again.
    queue.button(0, true);
    queue.key(WindowFrame::KEY_SHIFT, true);
    EXPECT_FALSE(queue.empty());
    drain();
    EXPECT_TRUE(io.MouseDown[0]);
    EXPECT_TRUE(io.KeyShift);
    ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace tonvera::window
