#include "plugin/editor/focus.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace tonvera::editor {

namespace {

thread_local TabOrder* active_order = nullptr;

// Controls of one row share their vertical centre (rows centre their items) up to the
// rounding of their positions; within a row, left to right.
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
    // Rows first: stops in order of their centres, a new row wherever a centre lies more than
    // SAME_ROW below the first of the row. The (row, left edge) key then orders strictly,
    // which comparing centres with a tolerance would not (a ~ b and b ~ c, yet a < c).
    std::vector<std::pair<float, std::size_t>> centres;
    centres.reserve(stops.size());
    for (std::size_t i = 0; i < stops.size(); ++i) {
        centres.emplace_back(stops[i].rect.GetCenter().y, i);
    }
    std::sort(centres.begin(), centres.end());
    std::vector<std::size_t> row_of(stops.size(), 0);
    std::size_t row = 0;
    float row_top = centres.empty() ? 0.0F : centres.front().first;
    for (const auto& [centre, index] : centres) {
        if (centre - row_top > SAME_ROW) {
            ++row;
            row_top = centre;
        }
        row_of[index] = row;
    }
    std::vector<std::size_t> order(stops.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (row_of[a] != row_of[b]) return row_of[a] < row_of[b];
        return stops[a].rect.Min.x < stops[b].rect.Min.x;
    });
    std::vector<Stop> sorted;
    sorted.reserve(stops.size());
    for (const std::size_t i : order) sorted.push_back(stops[i]);
    stops = std::move(sorted);
}

bool TabOrder::finish(int tab_presses, bool backwards, int enter_presses) {
    ImGuiContext& g = *GImGui;
    // A click that hit no control: nothing keeps the keyboard.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && g.HoveredId == 0 && g.ActiveId == 0) {
        clear_focus(g);
    }
    // An open list (the zoom's) keeps the keyboard until it closes; Enter chooses its
    // highlighted entry, as Space does.
    if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
        if (enter_presses > 0 && g.ActiveId == 0 && g.NavId != 0 && g.NavWindow != nullptr &&
            (g.NavWindow->Flags & ImGuiWindowFlags_Popup) != 0) {
            ImGui::ActivateItem(g.NavId);
        }
        return false;
    }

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
