// The editor's drawing without a window: a GUI context of its own with the editor's fonts
// baked into an atlas in memory and its style applied, frames run inside a root window as the
// window shell makes it, and the pointer and keys fed as the shell feeds them (one button
// transition per frame).
#pragma once

#include "platform/window/window.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tonvera::testing {

class HeadlessGui {
public:
    // pixels_per_point: the fonts baked and the frames drawn as a window of that scale times
    // zoom would (sizes stay in points).
    explicit HeadlessGui(ImVec2 size = ImVec2(520.0F, 540.0F), float pixels_per_point = 1.0F);
    ~HeadlessGui();
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

    // One frame with body run inside the root window; what the frame asked of the window.
    struct Outcome {
        std::optional<float> zoom;
        std::optional<std::chrono::milliseconds> redraw;
    };
    Outcome frame(const std::function<void(WindowFrame&)>& body);

    // Input for the next frame.
    void move(ImVec2 position) { ImGui::GetIO().MousePos = position; }
    void button(bool down) { down_ = down; }
    void shift(bool held) { shift_ = held; }
    // Presses of a key before the next frame, as the shell counts them; the toolkit sees the
    // key down in that frame and up in the one after.
    void press_key(int key, int times = 1);
    // A key held down over the next frames (the toolkit repeats what it does for a held key),
    // until released.
    void hold_key(int key, bool down);
    // Characters typed before the next frame, as the shell feeds them to the toolkit.
    void type(const std::string& text) { typed_ += text; }
    // Wheel notches for the next frame (positive: up), as the shell counts them.
    void wheel(float notches) { wheel_ += notches; }
    void resize(ImVec2 size) { size_ = size; }
    // The next frame comes this much later than the last (clicks further apart than the
    // double-click time are single clicks).
    void pause(float seconds) { next_delta_ = seconds; }

    // A click: press and release on two frames over the point, body run on each; frames
    // before them let the pointer arrive.
    void click(ImVec2 at, const std::function<void(WindowFrame&)>& body);

private:
    ImGuiContext* context_ = nullptr;
    ImGuiContext* previous_ = nullptr;
    ImVec2 size_;
    float pixels_per_point_;
    WindowFrame::Fonts fonts_;
    WindowFrame::KeyPresses presses_{};
    std::vector<int> keys_down_;
    std::vector<int> keys_held_;
    bool down_ = false;
    bool shift_ = false;
    std::string typed_;
    float wheel_ = 0.0F;
    float next_delta_ = 1.0F / 60.0F;
};

// The extent of the last rendered frame's vertices of exactly that colour (alpha included)
// inside the rectangle, none when it has none.
std::optional<ImRect> painted(ImVec2 min, ImVec2 max, ImU32 colour);

}  // namespace tonvera::testing
