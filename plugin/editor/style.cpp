#include "plugin/editor/style.hpp"

namespace tonvera::editor {

namespace {

ImVec4 colour(ImU32 packed) { return ImGui::ColorConvertU32ToFloat4(packed); }

}  // namespace

FontRequest font_request(TextStyle style) {
    switch (style) {
        case TextStyle::Small: return FONT_REQUESTS[1];
        case TextStyle::Monospace: return FONT_REQUESTS[2];
        case TextStyle::Heading: return FONT_REQUESTS[3];
        case TextStyle::Code: return FONT_REQUESTS[4];
        case TextStyle::Body:
        case TextStyle::Button: break;
    }
    return FONT_REQUESTS[0];
}

// The toolkit draws every framed widget (button, combo box, check box) with one padding, so
// the interactive height of 30 points comes from the vertical padding around the 15-point
// text; buttons keep 14 points of padding at their sides.
void style(ImGuiStyle& style) {
    ImGui::StyleColorsDark(&style);
    style.ItemSpacing = ImVec2(ITEM_SPACING, ITEM_SPACING);
    style.FramePadding = ImVec2(BUTTON_PADDING_X, (INTERACT_HEIGHT - FONT_REQUESTS[0].size) / 2.0F);
    style.FrameRounding = WIDGET_ROUNDING;
    style.GrabRounding = WIDGET_ROUNDING;
    style.FrameBorderSize = 1.0F;
    style.WindowRounding = CARD_ROUNDING;
    style.PopupRounding = CARD_ROUNDING;
    style.WindowBorderSize = 1.0F;
    style.PopupBorderSize = 1.0F;
    style.ChildBorderSize = 0.0F;
    style.ChildRounding = 0.0F;
    // Disabled controls have a look of their own (no fill, muted label, faint edge) rather
    // than a faded copy of the enabled one.
    style.DisabledAlpha = 1.0F;

    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = colour(TEXT_COLOUR);
    c[ImGuiCol_TextDisabled] = colour(MUTED_COLOUR);
    c[ImGuiCol_WindowBg] = colour(PANEL_FILL);
    c[ImGuiCol_ChildBg] = ImVec4(0.0F, 0.0F, 0.0F, 0.0F);
    c[ImGuiCol_PopupBg] = colour(CARD_FILL);
    c[ImGuiCol_Border] = colour(CONTROL_STROKE);
    c[ImGuiCol_BorderShadow] = ImVec4(0.0F, 0.0F, 0.0F, 0.0F);
    c[ImGuiCol_FrameBg] = colour(WIDGET_FILL);
    c[ImGuiCol_FrameBgHovered] = colour(WIDGET_HOVERED_FILL);
    c[ImGuiCol_FrameBgActive] = colour(WIDGET_PRESSED_FILL);
    c[ImGuiCol_Button] = colour(WIDGET_FILL);
    c[ImGuiCol_ButtonHovered] = colour(WIDGET_HOVERED_FILL);
    c[ImGuiCol_ButtonActive] = colour(WIDGET_PRESSED_FILL);
    c[ImGuiCol_Header] = colour(WIDGET_HOVERED_FILL);
    c[ImGuiCol_HeaderHovered] = colour(WIDGET_HOVERED_FILL);
    c[ImGuiCol_HeaderActive] = colour(WIDGET_PRESSED_FILL);
    c[ImGuiCol_CheckMark] = colour(TEXT_COLOUR);
    c[ImGuiCol_TextSelectedBg] = colour(SELECTION_FILL);
    c[ImGuiCol_TableRowBg] = ImVec4(0.0F, 0.0F, 0.0F, 0.0F);
    c[ImGuiCol_TableRowBgAlt] = ImVec4(0.0F, 0.0F, 0.0F, 0.0F);
    c[ImGuiCol_NavHighlight] = colour(ACCENT);
}

void apply_style() { style(ImGui::GetStyle()); }

}  // namespace tonvera::editor
