// The editor's look: the palette every part of the window uses by name, its text styles and
// the toolkit style set once when a window is built. Sizes are logical points.
#pragma once

#include "platform/window/window.hpp"

#include <imgui.h>

#include <array>
#include <cstdint>

namespace tonvera::editor {

// Opaque 8-bit sRGB colours.
inline constexpr ImU32 TEXT_COLOUR = IM_COL32(230, 232, 236, 255);
inline constexpr ImU32 MUTED_COLOUR = IM_COL32(154, 161, 173, 255);
inline constexpr ImU32 AMBER = IM_COL32(240, 178, 50, 255);
inline constexpr ImU32 GREEN = IM_COL32(76, 195, 122, 255);
inline constexpr ImU32 RED = IM_COL32(242, 109, 111, 255);
inline constexpr ImU32 ACCENT = IM_COL32(88, 101, 242, 255);
inline constexpr ImU32 CARD_FILL = IM_COL32(28, 31, 38, 255);
inline constexpr ImU32 CARD_STROKE = IM_COL32(43, 48, 58, 255);
inline constexpr ImU32 PANEL_FILL = IM_COL32(20, 22, 27, 255);
inline constexpr ImU32 WELL_FILL = IM_COL32(15, 17, 21, 255);
inline constexpr ImU32 METER_GREEN = IM_COL32(63, 185, 110, 255);
inline constexpr ImU32 METER_YELLOW = IM_COL32(232, 192, 58, 255);
inline constexpr ImU32 METER_RED = IM_COL32(236, 85, 79, 255);

// Colours of the style without a palette name.
inline constexpr ImU32 WIDGET_FILL = IM_COL32(42, 46, 56, 255);
inline constexpr ImU32 WIDGET_HOVERED_FILL = IM_COL32(52, 57, 69, 255);
inline constexpr ImU32 WIDGET_PRESSED_FILL = IM_COL32(61, 67, 81, 255);
inline constexpr ImU32 HYPERLINK = IM_COL32(107, 119, 245, 255);
// The edge of every control (buttons, combo box, check boxes, text box): at least 3:1 against
// the card, the panel and the wells it stands on, where CARD_STROKE is barely seen.
inline constexpr ImU32 CONTROL_STROKE = IM_COL32(110, 117, 131, 255);
// The label on a RED button: white there would read at under 3:1.
inline constexpr ImU32 ON_RED_TEXT = PANEL_FILL;
inline constexpr ImU32 WHITE = IM_COL32(255, 255, 255, 255);
// Premultiplied 48, 56, 133 at alpha 140, as the toolkit's straight alpha wants it.
inline constexpr ImU32 SELECTION_FILL = IM_COL32(87, 102, 242, 140);
inline constexpr ImU32 WARNING_TEXT = AMBER;
inline constexpr ImU32 ERROR_TEXT = RED;

// The text styles; Strong text is a colour, not a font (TEXT_COLOUR unless the text has its
// own).
enum class TextStyle : std::uint8_t { Small, Body, Monospace, Button, Heading, Code };

// The fonts the window bakes for the text styles; the first is the toolkit's default.
inline const std::array<FontRequest, 5> FONT_REQUESTS = {{
    {FontFamily::Proportional, 15.0F},  // Body and Button
    {FontFamily::Proportional, 12.5F},  // Small
    {FontFamily::Monospace, 14.0F},     // Monospace
    {FontFamily::Proportional, 22.0F},  // Heading
    {FontFamily::Monospace, 24.0F},     // the link code
}};
FontRequest font_request(TextStyle style);

inline constexpr float ITEM_SPACING = 8.0F;
inline constexpr float BUTTON_PADDING_X = 14.0F;
// Height of an interactive row: buttons, combo boxes, check boxes.
inline constexpr float INTERACT_HEIGHT = 30.0F;
inline constexpr float WIDGET_ROUNDING = 6.0F;
// A check box's box, and the square its check mark spans inside it.
inline constexpr float ICON_WIDTH = 16.0F;
inline constexpr float ICON_INNER_WIDTH = 10.0F;
inline constexpr float CARD_ROUNDING = 8.0F;
inline constexpr float COMBO_LIST_MAX_HEIGHT = 240.0F;

// Changes the toolkit's style in place, starting from its dark colours.
void style(ImGuiStyle& style);
// Applies style() to the current GUI context.
void apply_style();

}  // namespace tonvera::editor
