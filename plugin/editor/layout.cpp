#include "plugin/editor/layout.hpp"

#include "plugin/editor/cards.hpp"
#include "util/saturate.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>

namespace tonvera::editor {

namespace {

constexpr const char* SUBTITLE = "Stream this track into your Discord voice channel.";
// Between the Advanced section's arrow and its title.
constexpr float ADVANCED_ARROW_GAP = 4.0F;

// The right end of the header row, right to left: the zoom combo box at the edge, Bypass to
// its left, each centred in a row of the given height.
void header_controls(const Ui& ui, const EditorView& view, Actions& actions, float right,
                     float top, float row_height) {
    const float y = top + (row_height - INTERACT_HEIGHT) / 2.0F;
    const float combo_left = right - ZOOM_COMBO_WIDTH;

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
    const std::string preview = "UI " + zoom_percent(view.ui_zoom);
    ImGui::SetNextItemWidth(ZOOM_COMBO_WIDTH);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0F, 0.0F), ImVec2(FLT_MAX, COMBO_LIST_MAX_HEIGHT));
    // In the default font (Body): a font pushed around BeginCombo would be popped inside the
    // list's own window.
    const ImVec2 combo_max(right, y + ImGui::GetFrameHeight());
    // An open combo box has the hovered fill, hovered or not. The toolkit names a combo box's
    // list after the box.
    const ImGuiID list = ImHashStr("##ComboPopup", 0, ImGui::GetID("##ui-zoom"));
    const bool was_open = ImGui::IsPopupOpen(list, ImGuiPopupFlags_None);
    if (was_open) ImGui::PushStyleColor(ImGuiCol_FrameBg, WIDGET_HOVERED_FILL);
    const bool open = ImGui::BeginCombo("##ui-zoom", preview.c_str());
    if (was_open) ImGui::PopStyleColor();
    TextRecording::record(
        DrawnText{DrawnText::Kind::Label, preview, TEXT_COLOUR, ImVec2(combo_left, y), combo_max});
    if (open) {
        zoom_choices(ui, zoom);
        ImGui::EndCombo();
    }
    // A stored zoom that is not a number is replaced by whatever the list holds.
    if (!(zoom == view.ui_zoom)) actions.push_back(EditorAction{EditorAction::SetUiZoom{zoom}});
}

}  // namespace

ColumnGeometry column_geometry(float area_left, float area_width) {
    const float width = std::min(std::max(area_width - 2.0F * COLUMN_MARGIN, 0.0F),
                                 COLUMN_MAX_WIDTH);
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

Actions show(const Ui& ui, const EditorView& view, std::string& note) {
    Actions actions;
    // A child window without a border has no padding: the column's margins are its own.
    if (ImGui::BeginChild("##scroll", ImVec2(0.0F, 0.0F), false)) {
        column(ui, view, note, actions);
    }
    ImGui::EndChild();
    return actions;
}

void column(const Ui& ui, const EditorView& view, std::string& note, Actions& actions) {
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

void main_panel(const Ui& ui, const EditorView& view, std::string& note, Actions& actions) {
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
    card("##discord", CardKind::Plain,
         [&] { discord_card(ui, "DISCORD", view, active, actions); });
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
