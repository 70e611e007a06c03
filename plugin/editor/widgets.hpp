// The widgets every part of the editor draws with: labels, buttons and hover texts in the
// editor's text styles, the coloured dot before a label, the primary button, section titles
// and the card frames. Each records the text it draws while a TextRecording is active, so
// tests read what a frame showed.
#pragma once

#include "plugin/editor/style.hpp"
#include "platform/window/window.hpp"

#include <imgui.h>

#include <cfloat>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tonvera::editor {

// An increment or decrement that assistive technology asked of a widget in this frame.
struct AccessRequest {
    ImGuiID widget = 0;
    int steps = 0;  // positive: increments, negative: decrements
};

// The UI area a part of the editor draws into: the current toolkit window at its cursor, with
// the frame's fonts, key presses and accessibility requests.
struct Ui {
    // Not const: a widget may ask for the next frame sooner (the spinner does).
    WindowFrame& frame;
    std::span<const AccessRequest> access;

    ImFont* font(TextStyle style) const;
    // The net increments asked of the widget this frame.
    int access_steps(ImGuiID widget) const;
};

// One piece of text the editor drew, with where and how.
struct DrawnText {
    enum class Kind : std::uint8_t {
        Label,
        Button,
        Hover,
        Choice,
        Section,
        Slider,
        Card,
        Link,
        Checkbox,  // selected: the value drawn
        Spinner,
        Field,  // a text box; its text is the hint
        Combo,  // a combo box; its text is the selected one (also drawn as a Label)
    };
    Kind kind = Kind::Label;
    std::string text;
    ImU32 colour = 0;
    ImVec2 min;
    ImVec2 max;
    bool enabled = true;
    bool selected = false;

    ImVec2 centre() const { return ImVec2((min.x + max.x) / 2.0F, (min.y + max.y) / 2.0F); }
};

// While one lives, the widgets of its thread record what they draw (one at a time).
class TextRecording {
public:
    TextRecording();
    ~TextRecording();
    TextRecording(const TextRecording&) = delete;
    TextRecording& operator=(const TextRecording&) = delete;

    const std::vector<DrawnText>& items() const { return items_; }
    void clear() { items_.clear(); }
    // The first item of the kind with exactly this text, or null.
    const DrawnText* find(DrawnText::Kind kind, std::string_view text) const;
    std::vector<std::string> texts(DrawnText::Kind kind) const;

    static void record(DrawnText item);

private:
    std::vector<DrawnText> items_;
};

// While one lives, the texts the widgets of its thread draw are told to the window, whose
// fonts then hold their characters (from the next frame on).
class TextUse {
public:
    explicit TextUse(WindowFrame& frame);
    ~TextUse();
    TextUse(const TextUse&) = delete;
    TextUse& operator=(const TextUse&) = delete;

private:
    WindowFrame* previous_;
};
// What the widgets do with each text: a drawing of the editor's own calls it for text drawn
// otherwise.
void uses_text(std::string_view text);

void label(const Ui& ui, std::string_view text, ImU32 colour = TEXT_COLOUR,
           TextStyle style = TextStyle::Body);
// The text's lines at the width in the current font: broken at blanks (and at line breaks),
// a word wider than the width between its characters.
std::vector<std::string_view> wrap_lines(std::string_view text, float width);
// A label that wraps at the right edge of the available area.
void wrapped_label(const Ui& ui, std::string_view text, ImU32 colour = TEXT_COLOUR,
                   TextStyle style = TextStyle::Body);
// A label on one line, cut off at max_width: line breaks and other control characters show
// as U+FFFD, so that outside text never breaks the row it stands in.
void clipped_label(const Ui& ui, std::string_view text, float max_width, ImU32 colour = TEXT_COLOUR,
                   TextStyle style = TextStyle::Body);
// The height of a line of text in the style.
float line_height(const Ui& ui, TextStyle style);

// A horizontal row from the cursor: items centred vertically in a row at least one
// interactive row tall, placed from its left end and from its right end (the first item
// placed from the right sits at the right edge). The cursor goes below the row at the end.
class Row {
public:
    // width: the row's width; tallest: the height of its tallest item.
    Row(float width, float tallest);
    ~Row();
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;

    // Puts the cursor where the next item of this size goes.
    void place_left(ImVec2 size);
    void place_right(ImVec2 size);
    // The width between the items placed from the left and those placed from the right.
    float free_width() const;
    float height() const { return height_; }

private:
    ImVec2 origin_;
    float width_;
    float height_;
    float left_;   // where the next left item starts
    float right_;  // where the next right item ends
};

// A button's own colours; none keeps the style's.
struct ButtonLook {
    std::optional<ImU32> fill;
    std::optional<ImU32> text;
};

// True when clicked in this frame (never while disabled).
bool button(const Ui& ui, std::string_view text, const ButtonLook& look = {},
            ImVec2 min_size = ImVec2(0.0F, 0.0F), bool enabled = true);
// The size button() gives a button of that text without a minimum size.
ImVec2 button_size(const Ui& ui, std::string_view text);

// Text in the hyperlink colour, underlined while hovered; true when clicked in this frame.
bool hyperlink(const Ui& ui, std::string_view text);

// A check box; true when the user changed value in this frame (never while disabled).
bool checkbox(const Ui& ui, std::string_view text, bool& value, bool enabled = true);

// An arc that turns with time, in a square of the given side, as the sign of work under way.
// While it is on screen it asks for frames at its own pace, not the idle one.
void spinner(const Ui& ui, float side, ImU32 colour);
inline constexpr float SPINNER_SIZE = 16.0F;
inline constexpr std::chrono::milliseconds SPINNER_FRAME_INTERVAL{33};

// A hover text for the last item: shown while the pointer rests on it, and on a disabled
// item only when asked.
void hover_text(std::string_view text, bool when_disabled = false);
// The same, above the item, for an item whose own readout lies below it.
void hover_text_above(std::string_view text);

// A button with the text strong and white on ACCENT, not yet placed.
struct PrimaryButton {
    std::string text;
    ButtonLook look;

    bool show(const Ui& ui, ImVec2 min_size = ImVec2(0.0F, 0.0F), bool enabled = true) const {
        return button(ui, text, look, min_size, enabled);
    }
};
PrimaryButton primary_button(std::string_view text);

// In a horizontal row of the given width (the available width when larger): a filled dot of
// the given colour, in a square as tall as the Body text, then the text on one line.
void dot_label(const Ui& ui, ImU32 dot, std::string_view text, ImU32 text_colour = TEXT_COLOUR,
               float width = FLT_MAX);
// The side of dot_label's square and the dot's radius for a Body text height.
inline float dot_radius(float body_height) { return 0.3F * body_height; }

// A card's title: Small, MUTED_COLOUR, strong, with 1.2 points between its letters.
void section_title(const Ui& ui, std::string_view title);
inline constexpr float SECTION_LETTER_SPACING = 1.2F;
// Taken from the item spacing below a section title.
inline constexpr float SECTION_TITLE_TIGHTENING = 4.0F;

// The frame drawn around a card body: fill CARD_FILL, 1-point outline, corner radius 8.
enum class CardKind : std::uint8_t { Plain, UpdateRequired, Banner };
struct CardFrame {
    ImVec2 margin;  // left and right, top and bottom
    ImU32 outline;
};
CardFrame card_frame(CardKind kind);

// Draws the frame behind what body() draws inside its margins, across the available width.
class CardScope {
public:
    CardScope(const char* id, CardKind kind);
    ~CardScope();
    CardScope(const CardScope&) = delete;
    CardScope& operator=(const CardScope&) = delete;

    bool open() const { return open_; }

private:
    ImDrawListSplitter splitter_;
    const char* id_;
    CardFrame frame_;
    bool open_ = false;
    float left_ = 0.0F;
    float right_ = 0.0F;
};

template <class Body>
void card(const char* id, CardKind kind, Body&& body) {
    CardScope scope(id, kind);
    if (scope.open()) std::forward<Body>(body)();
}

// Vertical space, added to the item spacing that follows every item.
void space(float points);

}  // namespace tonvera::editor
