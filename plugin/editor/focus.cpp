#include "plugin/editor/focus.hpp"

#include <algorithm>
#include <cmath>

namespace tonvera::editor {

namespace {

thread_local TabOrder* active_order = nullptr;

// Controls of one row share their vertical centre (rows centre their items); within a row,
// left to right.
constexpr float SAME_ROW = 0.5F;

void clear_focus(ImGuiContext& g) {
    // The window's remembered focus goes too, or focusing the window would bring it back.
    if (g.NavWindow != nullptr) {
        ImGui::SetNavID(0, g.NavLayer, 0, ImRect());
    } else {
        g.NavId = 0;
    }
}

}  // namespace

void enable_keyboard() {
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // The toolkit would move Tab between text boxes alone; the editor's TabOrder takes it.
    io.KeyMap[ImGuiKey_Tab] = -1;
}

TabOrder::TabOrder() { active_order = this; }

TabOrder::~TabOrder() {
    if (active_order == this) active_order = nullptr;
}

void TabOrder::record(ImGuiID id, ImGuiWindow* window, const ImRect& rect, bool text_box) {
    if (active_order == nullptr || id == 0 || window == nullptr) return;
    active_order->stops_.push_back(
        Stop{id, window, window->DC.NavFocusScopeIdCurrent, rect, text_box});
}

void tab_stop() {
    const ImGuiLastItemData& item = GImGui->LastItemData;
    if ((item.InFlags & ImGuiItemFlags_Disabled) != 0) return;
    TabOrder::record(item.ID, GImGui->CurrentWindow, item.NavRect, false);
}

void tab_stop(ImGuiID id, ImGuiWindow* window, const ImRect& rect, bool text_box) {
    TabOrder::record(id, window, rect, text_box);
}

void TabOrder::sort(std::vector<Stop>& stops) {
    std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) {
        const float ya = a.rect.GetCenter().y;
        const float yb = b.rect.GetCenter().y;
        if (std::abs(ya - yb) > SAME_ROW) return ya < yb;
        return a.rect.Min.x < b.rect.Min.x;
    });
}

bool TabOrder::finish(int tab_presses, bool backwards, int enter_presses) {
    ImGuiContext& g = *GImGui;
    // A click that hit no control: nothing keeps the keyboard.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && g.HoveredId == 0 && g.ActiveId == 0) {
        clear_focus(g);
    }
    // An open list (the zoom's) keeps the keyboard until it closes.
    if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) return false;

    sort(stops_);
    const auto focused = std::find_if(stops_.begin(), stops_.end(),
                                      [&](const Stop& stop) { return stop.id == g.NavId; });
    if (enter_presses > 0 && tab_presses == 0 && g.ActiveId == 0 && focused != stops_.end() &&
        !focused->text_box) {
        // The toolkit presses a focused button on Space only.
        ImGui::ActivateItem(focused->id);
    }
    if (tab_presses <= 0 || stops_.empty()) return false;

    const auto count = static_cast<std::ptrdiff_t>(stops_.size());
    std::ptrdiff_t at = focused == stops_.end() ? -1 : focused - stops_.begin();
    for (int i = 0; i < tab_presses; ++i) {
        if (backwards) {
            at = at <= 0 ? count - 1 : at - 1;
        } else {
            at = (at + 1) % count;
        }
    }
    const Stop& stop = stops_[static_cast<std::size_t>(at)];
    // Leaving a text box ends its editing.
    if (g.ActiveId != 0 && g.ActiveId != stop.id) ImGui::ClearActiveID();
    g.NavWindow = stop.window;
    ImGui::SetNavID(stop.id, ImGuiNavLayer_Main, stop.focus_scope,
                    ImGui::WindowRectAbsToRel(stop.window, stop.rect));
    // Shown as the keyboard's focus, with the hover text of the control.
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
    ImGui::ScrollToRect(stop.window, stop.rect, ImGuiScrollFlags_KeepVisibleEdgeY);
    if (stop.text_box) {
        g.NavNextActivateId = stop.id;
        g.NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
    }
    return true;
}

}  // namespace tonvera::editor
