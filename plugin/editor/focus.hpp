// The editor without a mouse. The toolkit's keyboard navigation is on (Space uses the focused
// control, arrows move between controls, Escape steps out), but its Tab reaches only text
// boxes: the editor takes Tab over and moves through every control in reading order, Shift+Tab
// backwards. A click that hits no control clears the focus, and with it the focus ring.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

namespace tonvera::editor {

// Turns the toolkit's keyboard navigation on and takes Tab from it; once per GUI context.
void enable_keyboard();

// The controls of one frame that Tab stops at. While one lives, tab_stop() records into it
// (one at a time per thread).
class TabOrder {
public:
    TabOrder();
    ~TabOrder();
    TabOrder(const TabOrder&) = delete;
    TabOrder& operator=(const TabOrder&) = delete;

    // After the frame's controls: moves the focus once per press of Tab (backwards with
    // Shift), uses the focused control on Enter as Space does, and clears the focus after a
    // click that hit no control. True when the focus moved (a frame should show it soon).
    bool finish(int tab_presses, bool backwards, int enter_presses);

    static void record(ImGuiID id, ImGuiWindow* window, const ImRect& rect, bool text_box);

private:
    struct Stop {
        ImGuiID id;
        ImGuiWindow* window;
        ImGuiID focus_scope;
        ImRect rect;  // in screen points
        bool text_box;
    };
    static void sort(std::vector<Stop>& stops);

    std::vector<Stop> stops_;
};

// Makes the item just added a stop of Tab, unless it is disabled.
void tab_stop();
// A stop given by hand, for controls that leave another item as the last one: an open combo
// box (its list's window) or a multi-line text box scrolled out of view (no item). Tab puts
// a text box into editing.
void tab_stop(ImGuiID id, ImGuiWindow* window, const ImRect& rect, bool text_box = false);

}  // namespace tonvera::editor
