#include "plugin/editor/layout.hpp"

#include "plugin/editor/cards.hpp"
#include "plugin/editor/focus.hpp"
#include "util/saturate.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace tonvera::editor {

namespace {

constexpr const char* SUBTITLE = "Stream this track into your Discord voice channel.";
// Between the Advanced section's arrow and its title.
constexpr float ADVANCED_ARROW_GAP = 4.0F;

// The right end of the header row, right to left: the zoom combo box at the edge, Bypass to
// its left, each centred in a row of the given height.
void header_controls(const Ui& ui, const EditorView& view, Actions& actions, float right, float top,
                     float row_height) {
    const float y = top + (row_height - INTERACT_HEIGHT) / 2.0F;
    const std::string preview = "UI " + zoom_percent(view.ui_zoom);
    const float combo_width = zoom_combo_width(preview);
    const float combo_left = right - combo_width;

    ImGui::PushFont(ui.font(TextStyle::Button));
    const float bypass_width = ImGui::CalcTextSize("Bypass").x + 2.0F * BUTTON_PADDING_X;
    ImGui::PopFont();
    ImGui::SetCursorScreenPos(ImVec2(combo_left - ITEM_SPACING - bypass_width, y));
    ButtonLook look;
    if (view.bypass) look = ButtonLook{AMBER, PANEL_FILL};
    if (button(ui, "Bypass", look)) {
        actions.push_back(EditorAction{EditorAction::SetBypass{!view.bypass}});
    }
    hover_text(view.bypass ? "Bypassed: nothing is sent to Discord. Click to stream again."
                           : "Stop sending this track to Discord without disconnecting.");

    ImGui::SetCursorScreenPos(ImVec2(combo_left, y));
    float zoom = view.ui_zoom;
    ImGui::SetNextItemWidth(combo_width);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0F, 0.0F), ImVec2(FLT_MAX, COMBO_LIST_MAX_HEIGHT));
    // An open combo box has the hovered fill, hovered or not. The toolkit names a combo box's
    // list after the box.
    const ImGuiID id = ImGui::GetID("##ui-zoom");
    const ImGuiID list = ImHashStr("##ComboPopup", 0, id);
    const bool was_open = ImGui::IsPopupOpen(list, ImGuiPopupFlags_None);
    // The label is drawn here, centred left of the arrow, rather than by the toolkit, whose
    // padding of 14 points would run "UI 100%" under the arrow of a 96-point box. In the
    // default font (Body): a font pushed around BeginCombo would be popped inside the list's
    // own window, which an open box makes the current one.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImFont* font = ImGui::GetFont();
    const float font_size = ImGui::GetFontSize();
    const float box_height = ImGui::GetFrameHeight();
    const ImVec2 text = ImGui::CalcTextSize(preview.c_str());
    const ImVec2 label_min(combo_left + (combo_width - box_height - text.x) / 2.0F,
                           y + (box_height - text.y) / 2.0F);
    if (was_open) ImGui::PushStyleColor(ImGuiCol_FrameBg, WIDGET_HOVERED_FILL);
    // One fill for the whole box, the arrow drawn on it here: the toolkit fills the label's
    // part and the arrow's apart, and at fractional scales the seam between them shows.
    const bool open = ImGui::BeginCombo("##ui-zoom", "", ImGuiComboFlags_NoArrowButton);
    tab_stop(id, window, ImRect(ImVec2(combo_left, y), ImVec2(right, y + box_height)));
    if (was_open) ImGui::PopStyleColor();
    const float padding = ImGui::GetStyle().FramePadding.y;
    ImGui::RenderArrow(draw, ImVec2(right - box_height + padding, y + padding), TEXT_COLOUR,
                       ImGuiDir_Down, 1.0F);
    draw->AddText(font, font_size, label_min, TEXT_COLOUR, preview.c_str());
    TextRecording::record(DrawnText{DrawnText::Kind::Combo, preview, TEXT_COLOUR,
                                    ImVec2(combo_left, y), ImVec2(right, y + box_height)});
    TextRecording::record(DrawnText{DrawnText::Kind::Label, preview, TEXT_COLOUR, label_min,
                                    ImVec2(label_min.x + text.x, label_min.y + text.y)});
    if (open) {
        zoom_choices(ui, zoom);
        ImGui::EndCombo();
    }
    // A stored zoom that is not a number is replaced by whatever the list holds.
    if (!(zoom == view.ui_zoom)) actions.push_back(EditorAction{EditorAction::SetUiZoom{zoom}});
}

}  // namespace

ColumnGeometry column_geometry(float area_left, float area_width) {
    const float width =
        std::min(std::max(area_width - 2.0F * COLUMN_MARGIN, 0.0F), COLUMN_MAX_WIDTH);
    return {area_left + (area_width - width) / 2.0F, width};
}

std::string zoom_percent(float zoom) {
    const double percent = static_cast<double>(zoom) * 100.0;
    return std::to_string(util::saturating_round<std::int64_t>(percent)) + "%";
}

bool session_active(const StreamStatus& status) { return status.is_live(); }

bool is_linked(const LinkStatus& link) {
    return std::holds_alternative<LinkStatus::Linked>(link.value);
}

float zoom_combo_width(std::string_view selected) {
    // The widest of the texts the box may show, centred left of the arrow's square with at
    // least ZOOM_LABEL_MARGIN on either side.
    float widest = ImGui::CalcTextSize(selected.data(), selected.data() + selected.size()).x;
    for (const float choice : UI_ZOOM_CHOICES) {
        const std::string text = "UI " + zoom_percent(choice);
        widest = std::max(widest, ImGui::CalcTextSize(text.c_str()).x);
    }
    return std::max(ZOOM_COMBO_WIDTH,
                    std::ceil(widest + 2.0F * ZOOM_LABEL_MARGIN + ImGui::GetFrameHeight()));
}

namespace {

// The scroll area's bar, drawn over the right margin of the area (the column keeps 16 points
// free there, more than the bar's 14) instead of the toolkit's, which takes its width from the
// layout and moves every card 14 points left whenever the content overflows. Call inside the
// area, after its content.
void overlay_scrollbar() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImRect inner = window->InnerRect;
    const float avail = inner.GetHeight();
    const float contents = window->ContentSize.y + window->WindowPadding.y * 2.0F;
    if (!(contents > avail) || avail <= 0.0F) return;
    const ImRect bar(ImVec2(inner.Max.x - ImGui::GetStyle().ScrollbarSize, inner.Min.y), inner.Max);
    const ImGuiID id = ImGui::GetWindowScrollbarID(window, ImGuiAxis_Y);
    ImGui::KeepAliveID(id);
    auto scroll = static_cast<ImS64>(window->Scroll.y);
    ImGui::ScrollbarEx(bar, id, ImGuiAxis_Y, &scroll, static_cast<ImS64>(avail),
                       static_cast<ImS64>(contents), ImDrawFlags_RoundCornersNone);
    window->Scroll.y = static_cast<float>(scroll);
}

}  // namespace

Actions show(const Ui& ui, const EditorView& view, Note& note) {
    Actions actions;
    // A child window without a border has no padding: the column's margins are its own.
    if (ImGui::BeginChild("##scroll", ImVec2(0.0F, 0.0F), false, ImGuiWindowFlags_NoScrollbar)) {
        column(ui, view, note, actions);
        overlay_scrollbar();
    }
    ImGui::EndChild();
    return actions;
}

void column(const Ui& ui, const EditorView& view, Note& note, Actions& actions) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ColumnGeometry geometry = column_geometry(origin.x, ImGui::GetContentRegionAvail().x);
    float bottom = origin.y + COLUMN_MARGIN;
    // A column without width shows nothing (and the toolkit would read a width of 0 as all).
    if (geometry.width >= 1.0F) {
        ImGui::SetCursorScreenPos(ImVec2(geometry.left, origin.y + COLUMN_MARGIN));
        ImGui::BeginGroup();
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(0.0F, 0.0F));
        const bool open =
            ImGui::BeginTable("##column", 1, ImGuiTableFlags_None, ImVec2(geometry.width, 0.0F));
        ImGui::PopStyleVar();
        if (open) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            main_panel(ui, view, note, actions);
            ImGui::EndTable();
        }
        ImGui::EndGroup();
        bottom = ImGui::GetItemRectMax().y;
    }
    ImGui::SetCursorScreenPos(ImVec2(origin.x, bottom));
    ImGui::Dummy(ImVec2(0.0F, COLUMN_MARGIN));
}

void main_panel(const Ui& ui, const EditorView& view, Note& note, Actions& actions) {
    const bool active = session_active(view.stream);
    const bool linked = is_linked(view.link);

    header(ui, view, actions);
    wrapped_label(ui, SUBTITLE, MUTED_COLOUR);
    space(8.0F);

    if (view.update_required_url) {
        card("##update-required", CardKind::UpdateRequired,
             [&] { update_required_card(ui, *view.update_required_url, actions); });
        space(CARD_GAP);
    } else if (view.update_offer) {
        card("##update-banner", CardKind::Banner,
             [&] { update_banner(ui, *view.update_offer, actions); });
        space(CARD_GAP);
    }
    card("##discord", CardKind::Plain, [&] { discord_card(ui, "DISCORD", view, active, actions); });
    space(CARD_GAP);
    card("##stream", CardKind::Plain,
         [&] { stream_card(ui, "STREAM", view, linked, active, actions); });
    space(CARD_GAP);

    // A section header without frame or fill: the arrow and the title, closed at first.
    ImGui::PushStyleColor(ImGuiCol_Text, MUTED_COLOUR);
    for (const ImGuiCol slot : {ImGuiCol_Header, ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive}) {
        ImGui::PushStyleColor(slot, IM_COL32(0, 0, 0, 0));
    }
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(ADVANCED_ARROW_GAP, ImGui::GetStyle().FramePadding.y));
    const bool advanced = ImGui::TreeNodeEx("Advanced", ImGuiTreeNodeFlags_NoTreePushOnOpen);
    tab_stop();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    TextRecording::record(DrawnText{DrawnText::Kind::Section, "Advanced", MUTED_COLOUR,
                                    ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
    if (advanced) {
        card("##advanced", CardKind::Plain, [&] { troubleshooting(ui, view, note, actions); });
    }
}

void header(const Ui& ui, const EditorView& view, Actions& actions) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::PushFont(ui.font(TextStyle::Heading));
    const float title_height = ImGui::GetTextLineHeight();
    ImGui::PopFont();
    const float row_height = std::max(title_height, INTERACT_HEIGHT);

    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + (row_height - title_height) / 2.0F));
    label(ui, "Tonvera", TEXT_COLOUR, TextStyle::Heading);
    header_controls(ui, view, actions, origin.x + width, origin.y, row_height);

    // The row's extent, for what follows it.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(width, row_height));
}

void zoom_choices(const Ui&, float& zoom) {
    for (const float choice : UI_ZOOM_CHOICES) {
        const std::string text = zoom_percent(choice);
        const bool selected = choice == zoom;
        if (ImGui::Selectable(text.c_str(), selected) && !selected) zoom = choice;
        TextRecording::record(DrawnText{DrawnText::Kind::Choice, text, TEXT_COLOUR,
                                        ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), true,
                                        selected});
    }
}

}  // namespace tonvera::editor
