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
    const InputEvent text{TextInput{U'a'}};
    const InputEvent focus{FocusChange{true}};

    struct Case {
        const char* name;
        std::vector<InputEvent> events;
        bool text_field;
        std::size_t taken;
    };
    const Case cases[] = {
        {"empty", {}, false, 0},
        {"press then release of one button", {press, release}, false, 1},
        {"move, then a click", {move, press, release}, false, 2},
        {"a click stays where it was made", {press, move}, false, 1},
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
        {"focus never waits", {focus, press, focus}, false, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frame_batch_length(c.events, c.text_field), c.taken) << c.name;
    }
}

TEST(InputQueue, CountsEveryPressButQueuesOnlyChanges) {
    InputQueue queue;
    // A held key repeats as presses alone.
    queue.key(ImGuiKey_UpArrow, true);
    queue.key(ImGuiKey_UpArrow, true);
    queue.key(ImGuiKey_UpArrow, true);
    queue.key(ImGuiKey_UpArrow, false);
    queue.key(ImGuiKey_UpArrow, true);
    queue.key(ImGuiKey_UpArrow, false);
    queue.button(0, false);  // a release whose press we never saw
    EXPECT_EQ(queue.presses()[ImGuiKey_UpArrow], 4);
    EXPECT_EQ(queue.presses()[ImGuiKey_DownArrow], 0);

    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    std::vector<bool> up_per_frame;
    while (queue.feed(io)) up_per_frame.push_back(io.KeysDown[ImGuiKey_UpArrow]);
    up_per_frame.push_back(io.KeysDown[ImGuiKey_UpArrow]);
    EXPECT_EQ(up_per_frame, (std::vector<bool>{true, false, true, false}));

    queue.clear_presses();
    EXPECT_EQ(queue.presses()[ImGuiKey_UpArrow], 0);
    ImGui::DestroyContext(context);
}

TEST(InputQueue, LosingFocusReleasesWhatIsHeld) {
    InputQueue queue;
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    queue.key(WindowFrame::KEY_SHIFT, true);
    queue.button(0, true);
    while (queue.feed(io)) {
    }
    ASSERT_TRUE(io.KeyShift);
    ASSERT_TRUE(io.MouseDown[0]);

    queue.focus(false);
    while (queue.feed(io)) {
    }
    EXPECT_FALSE(io.KeyShift);
    EXPECT_FALSE(io.KeysDown[WindowFrame::KEY_SHIFT]);
    EXPECT_FALSE(io.MouseDown[0]);
    // Nothing stays queued as held: the next press is a change again.
    queue.button(0, true);
    EXPECT_FALSE(queue.empty());
    ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace tonvera::window
