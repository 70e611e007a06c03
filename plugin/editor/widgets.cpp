#include "plugin/editor/widgets.hpp"

#include "plugin/editor/focus.hpp"
#include "plugin/editor/pixels.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tonvera::editor {

namespace {

thread_local TextRecording* active_recording = nullptr;
thread_local WindowFrame* text_frame = nullptr;

// A hover text wraps at this width, or sooner where the window is narrower.
constexpr float HOVER_TEXT_MAX_WIDTH = 600.0F;
constexpr float SPINNER_SWEEP = 1.5F * std::numbers::pi_v<float>;
constexpr float SPINNER_TURNS_PER_SECOND = 1.0F;

const char* end_of(std::string_view text) { return text.data() + text.size(); }

// The text with every control character (line breaks included) as U+FFFD; other bytes,
// invalid UTF-8 among them, are left to the toolkit, which shows those as U+FFFD itself.
std::string one_line(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            line += "\xEF\xBF\xBD";
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            line += "\xEF\xBF\xBD";  // C1 controls, U+0080 to U+009F
            ++i;
        } else {
            line += text[i];
        }
    }
    return line;
}

void record_last_item(DrawnText::Kind kind, std::string_view text, ImU32 colour,
                      bool enabled = true, bool selected = false) {
    uses_text(text);
    if (active_recording == nullptr) return;
    TextRecording::record(DrawnText{kind, std::string(text), colour, ImGui::GetItemRectMin(),
                                    ImGui::GetItemRectMax(), enabled, selected});
}

// Where a check box of that position and size draws its box (at its left end, centred
// vertically) and the square of its check mark.
struct CheckboxIcons {
    ImVec2 box_min;
    ImVec2 box_max;
    ImVec2 mark_min;
    ImVec2 mark_max;
};

CheckboxIcons checkbox_icons(ImVec2 min, ImVec2 size) {
    const float centre_y = min.y + size.y / 2.0F;
    const float box_centre_x = min.x + ICON_WIDTH / 2.0F;
    const float half = ICON_WIDTH / 2.0F;
    const float inner = ICON_INNER_WIDTH / 2.0F;
    return {ImVec2(min.x, centre_y - half), ImVec2(min.x + ICON_WIDTH, centre_y + half),
            ImVec2(box_centre_x - inner, centre_y - inner),
            ImVec2(box_centre_x + inner, centre_y + inner)};
}

}  // namespace

TextUse::TextUse(WindowFrame& frame) : previous_(text_frame) { text_frame = &frame; }

TextUse::~TextUse() { text_frame = previous_; }

void uses_text(std::string_view text) {
    if (text_frame != nullptr) text_frame->draws_text(text);
}

ImFont* Ui::font(TextStyle style) const {
    const FontRequest request = font_request(style);
    return frame.font(request.family, request.size);
}

int Ui::access_steps(ImGuiID widget) const {
    int steps = 0;
    for (const AccessRequest& request : access) {
        if (request.widget == widget) steps += request.steps;
    }
    return steps;
}

TextRecording::TextRecording() { active_recording = this; }

TextRecording::~TextRecording() {
    if (active_recording == this) active_recording = nullptr;
}

const DrawnText* TextRecording::find(DrawnText::Kind kind, std::string_view text) const {
    for (const DrawnText& item : items_) {
        if (item.kind == kind && item.text == text) return &item;
    }
    return nullptr;
}

std::vector<std::string> TextRecording::texts(DrawnText::Kind kind) const {
    std::vector<std::string> found;
    for (const DrawnText& item : items_) {
        if (item.kind == kind) found.push_back(item.text);
    }
    return found;
}

void TextRecording::record(DrawnText item) {
    uses_text(item.text);
    if (active_recording != nullptr) active_recording->items_.push_back(std::move(item));
}

void label(const Ui& ui, std::string_view text, ImU32 colour, TextStyle style) {
    ImGui::PushFont(ui.font(style));
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text.data(), end_of(text));
    ImGui::PopStyleColor();
    ImGui::PopFont();
    record_last_item(DrawnText::Kind::Label, text, colour);
}

std::vector<std::string_view> wrap_lines(std::string_view text, float width) {
    const auto measure = [](std::string_view part) {
        return ImGui::CalcTextSize(part.data(), end_of(part)).x;
    };
    const auto is_continuation = [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
    };
    std::vector<std::string_view> lines;
    while (true) {
        const std::size_t end_of_paragraph = text.find('\n');
        std::string_view paragraph = text.substr(0, end_of_paragraph);
        do {
            // The most whole words that fit; a word wider than the line alone is cut
            // between its characters. Lines break at blanks only, so no line starts with
            // the comma or full stop that followed a quotation mark.
            std::size_t fit = 0;
            std::size_t at = 0;
            while (at < paragraph.size()) {
                std::size_t word_end = paragraph.find(' ', at);
                if (word_end == std::string_view::npos) word_end = paragraph.size();
                if (measure(paragraph.substr(0, word_end)) > width) break;
                fit = word_end;
                at = word_end;
                while (at < paragraph.size() && paragraph[at] == ' ') ++at;
            }
            if (fit == 0 && !paragraph.empty() && at < paragraph.size()) {
                // The first word alone is too wide.
                std::size_t cut = 1;
                while (cut < paragraph.size() && is_continuation(paragraph[cut])) ++cut;
                for (std::size_t next = cut; next < paragraph.size();) {
                    std::size_t after = next + 1;
                    while (after < paragraph.size() && is_continuation(paragraph[after])) ++after;
                    if (measure(paragraph.substr(0, after)) > width) break;
                    cut = next = after;
                }
                fit = cut;
            } else if (at >= paragraph.size()) {
                fit = paragraph.size();
            }
            lines.push_back(paragraph.substr(0, fit));
            paragraph.remove_prefix(fit);
            while (!paragraph.empty() && paragraph.front() == ' ') paragraph.remove_prefix(1);
        } while (!paragraph.empty());
        if (end_of_paragraph == std::string_view::npos) break;
        text.remove_prefix(end_of_paragraph + 1);
    }
    return lines;
}

void wrapped_label(const Ui& ui, std::string_view text, ImU32 colour, TextStyle style) {
    ImGui::PushFont(ui.font(style));
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
    // One line after another, as the toolkit's own wrapped text spaces them.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0F));
    ImGui::BeginGroup();
    for (const std::string_view line : wrap_lines(text, width)) {
        ImGui::TextUnformatted(line.data(), end_of(line));
    }
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    record_last_item(DrawnText::Kind::Label, text, colour);
}

void clipped_label(const Ui& ui, std::string_view text, float max_width, ImU32 colour,
                   TextStyle style) {
    const std::string line = one_line(text);
    ImGui::PushFont(ui.font(style));
    const float room = std::max(max_width, 0.0F);
    const ImVec2 natural = ImGui::CalcTextSize(line.data(), end_of(line));
    std::string shown = line;
    const bool cut = natural.x > room;
    if (cut) {
        // As many whole characters as fit beside the ellipsis.
        constexpr std::string_view ELLIPSIS = "\u2026";
        std::size_t end = 0;
        while (end < line.size()) {
            std::size_t next = end + 1;
            while (next < line.size() && (static_cast<unsigned char>(line[next]) & 0xC0) == 0x80) {
                ++next;
            }
            std::string candidate = line.substr(0, next);
            candidate += ELLIPSIS;
            if (ImGui::CalcTextSize(candidate.data(), end_of(candidate)).x > room) break;
            end = next;
        }
        shown = line.substr(0, end);
        shown += ELLIPSIS;
    }
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width = std::min(ImGui::CalcTextSize(shown.data(), end_of(shown)).x, room);
    const ImVec2 max(min.x + width, min.y + natural.y);
    ImGui::Dummy(ImVec2(max.x - min.x, max.y - min.y));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PushClipRect(min, max, true);
    draw->AddText(ImGui::GetFont(), ImGui::GetFontSize(), min, colour, shown.data(), end_of(shown));
    draw->PopClipRect();
    ImGui::PopFont();
    record_last_item(DrawnText::Kind::Label, text, colour);
    // The whole text, for the one who points at it.
    if (cut) hover_text(line);
}

float line_height(const Ui& ui, TextStyle style) {
    ImGui::PushFont(ui.font(style));
    const float height = ImGui::GetTextLineHeight();
    ImGui::PopFont();
    return height;
}

Row::Row(float width, float tallest)
    : origin_(ImGui::GetCursorScreenPos()),
      width_(std::max(width, 0.0F)),
      height_(std::max(tallest, INTERACT_HEIGHT)),
      left_(origin_.x),
      right_(origin_.x + width_) {}

Row::~Row() {
    ImGui::SetCursorScreenPos(origin_);
    ImGui::Dummy(ImVec2(width_, height_));
}

void Row::place_left(ImVec2 size) {
    ImGui::SetCursorScreenPos(ImVec2(left_, origin_.y + (height_ - size.y) / 2.0F));
    left_ += size.x + ITEM_SPACING;
}

void Row::place_right(ImVec2 size) {
    right_ -= size.x;
    ImGui::SetCursorScreenPos(ImVec2(right_, origin_.y + (height_ - size.y) / 2.0F));
    right_ -= ITEM_SPACING;
}

float Row::free_width() const {
    // The spacing after the last left item belongs to the gap before the right items.
    return std::max(right_ - left_, 0.0F);
}

bool button(const Ui& ui, std::string_view text, const ButtonLook& look, ImVec2 min_size,
            bool enabled) {
    int colours = 0;
    // A button that cannot be used has the look of a widget without interaction: the card's
    // own fill, a muted label and a faint edge, whatever its own colours.
    const std::optional<ImU32> fill = enabled ? look.fill : std::optional<ImU32>(CARD_FILL);
    if (fill) {
        for (const ImGuiCol slot :
             {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive}) {
            ImGui::PushStyleColor(slot, *fill);
            ++colours;
        }
    }
    const ImU32 text_colour = enabled ? look.text.value_or(TEXT_COLOUR) : MUTED_COLOUR;
    ImGui::PushStyleColor(ImGuiCol_Text, text_colour);
    ++colours;
    const std::string id(text);
    // Held down, its outline turns muted.
    if (enabled && ImGui::GetActiveID() != 0 && ImGui::GetActiveID() == ImGui::GetID(id.c_str())) {
        ImGui::PushStyleColor(ImGuiCol_Border, MUTED_COLOUR);
        ++colours;
    } else if (!enabled) {
        ImGui::PushStyleColor(ImGuiCol_Border, CARD_STROKE);
        ++colours;
    }
    ImGui::PushFont(ui.font(TextStyle::Button));
    const ImVec2 natural = button_size(ui, text);
    const ImVec2 size(std::max(min_size.x, natural.x), std::max(min_size.y, natural.y));
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(id.c_str(), size);
    tab_stop();
    ImGui::EndDisabled();
    ImGui::PopFont();
    ImGui::PopStyleColor(colours);
    record_last_item(DrawnText::Kind::Button, text, text_colour, enabled);
    return clicked && enabled;
}

ImVec2 button_size(const Ui& ui, std::string_view text) {
    ImGui::PushFont(ui.font(TextStyle::Button));
    const std::string id(text);
    const ImVec2 natural = ImGui::CalcTextSize(id.c_str(), nullptr, true);
    ImGui::PopFont();
    return ImVec2(natural.x + 2.0F * ImGui::GetStyle().FramePadding.x, INTERACT_HEIGHT);
}

bool hyperlink(const Ui& ui, std::string_view text) {
    const std::string id(text);
    ImGui::PushFont(ui.font(TextStyle::Body));
    const ImVec2 size = ImGui::CalcTextSize(id.c_str(), nullptr, true);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton(id.c_str(), size);
    tab_stop();
    ImGui::RenderNavHighlight(ImRect(min, ImVec2(min.x + size.x, min.y + size.y)),
                              ImGui::GetItemID());
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddText(min, HYPERLINK, text.data(), end_of(text));
    if (hovered) {
        const float underline = min.y + size.y - 1.0F;
        draw->AddLine(ImVec2(min.x, underline), ImVec2(min.x + size.x, underline), HYPERLINK);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    ImGui::PopFont();
    record_last_item(DrawnText::Kind::Link, text, HYPERLINK);
    return clicked;
}

bool checkbox(const Ui& ui, std::string_view text, bool& value, bool enabled) {
    // The toolkit's own check box is a square as tall as the interactive row; ours keeps the
    // row's height but draws a 16-point box with the mark inside a 10-point square.
    const std::string id(text);
    ImGui::PushFont(ui.font(TextStyle::Body));
    ImGui::BeginDisabled(!enabled);
    const ImGuiID widget = ImGui::GetID(id.c_str());
    const ImVec2 text_size = ImGui::CalcTextSize(id.c_str(), nullptr, true);
    const float spacing = ImGui::GetStyle().ItemInnerSpacing.x;
    const ImVec2 size(std::max(ICON_WIDTH + spacing + text_size.x, INTERACT_HEIGHT),
                      std::max({text_size.y, INTERACT_HEIGHT, ICON_WIDTH}));
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImRect rect(min, ImVec2(min.x + size.x, min.y + size.y));
    ImGui::ItemSize(size);
    bool changed = false;
    const bool shown = ImGui::ItemAdd(rect, widget);
    tab_stop();
    if (shown) {
        bool hovered = false;
        bool held = false;
        if (ImGui::ButtonBehavior(rect, widget, &hovered, &held)) {
            value = !value;
            ImGui::MarkItemEdited(widget);
            changed = true;
        }
        const CheckboxIcons icons = checkbox_icons(min, size);
        ImU32 fill = WIDGET_FILL;
        ImU32 outline = CONTROL_STROKE;
        ImU32 mark = TEXT_COLOUR;
        float mark_width = 1.5F;
        if (!enabled) {
            fill = CARD_FILL;
            outline = CARD_STROKE;
            mark = MUTED_COLOUR;
            mark_width = 1.0F;
        } else if (held && hovered) {
            fill = WIDGET_PRESSED_FILL;
            outline = MUTED_COLOUR;
        } else if (hovered) {
            fill = WIDGET_HOVERED_FILL;
        }
        ImGui::RenderNavHighlight(rect, widget);
        ImDrawList& draw = *ImGui::GetWindowDrawList();
        fill_on_pixels(draw, icons.box_min, icons.box_max, ImGui::GetColorU32(fill),
                       WIDGET_ROUNDING);
        outline_on_pixels(draw, icons.box_min, icons.box_max, ImGui::GetColorU32(outline),
                          WIDGET_ROUNDING);
        if (value) {
            // The mark's short stroke starts a little below the middle and its long one ends a
            // point inside the square's top right, so it sits centred in the box rather than
            // against its corner.
            const float inset = 1.0F;
            const ImVec2 points[] = {
                ImVec2(icons.mark_min.x + inset,
                       (icons.mark_min.y + icons.mark_max.y) / 2.0F + inset),
                ImVec2((icons.mark_min.x + icons.mark_max.x) / 2.0F - inset,
                       icons.mark_max.y - inset),
                ImVec2(icons.mark_max.x - inset, icons.mark_min.y + inset),
            };
            draw.AddPolyline(points, 3, mark, 0, mark_width);
        }
        ImGui::PushStyleColor(ImGuiCol_Text, enabled ? TEXT_COLOUR : MUTED_COLOUR);
        ImGui::RenderText(ImVec2(icons.box_max.x + spacing, min.y + (size.y - text_size.y) / 2.0F),
                          id.c_str());
        ImGui::PopStyleColor();
    }
    ImGui::EndDisabled();
    ImGui::PopFont();
    record_last_item(DrawnText::Kind::Checkbox, text, TEXT_COLOUR, enabled, value);
    return changed && enabled;
}

void spinner(const Ui& ui, float side, ImU32 colour) {
    ImGui::Dummy(ImVec2(side, side));
    // Turning a tenth of a turn per idle frame, it would jump rather than turn.
    if (ImGui::IsItemVisible()) ui.frame.redraw_after(SPINNER_FRAME_INTERVAL);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 centre(min.x + side / 2.0F, min.y + side / 2.0F);
    const float thickness = side / 8.0F;
    const float turn =
        static_cast<float>(std::fmod(ImGui::GetTime() * SPINNER_TURNS_PER_SECOND, 1.0));
    const float start = turn * 2.0F * std::numbers::pi_v<float>;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PathArcTo(centre, (side - thickness) / 2.0F, start, start + SPINNER_SWEEP, 24);
    draw->PathStroke(colour, 0, thickness);
    record_last_item(DrawnText::Kind::Spinner, "", colour);
}

namespace {

void show_hover_text(std::string_view text, bool when_disabled, bool above) {
    const ImGuiHoveredFlags flags = when_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0;
    if (!ImGui::IsItemHovered(flags)) return;
    // A disabled item answers hovered only with the flag: a text meant for the enabled state
    // never shows on the disabled one, and the other way round.
    if (when_disabled && (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) == 0) return;
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    if (above) {
        // Its right edge at the item's, or at the window's where that is nearer; it is never
        // wider than the window (it wraps below).
        const float right = std::min(ImGui::GetItemRectMax().x + style.WindowPadding.x,
                                     display.x - style.DisplaySafeAreaPadding.x);
        ImGui::SetNextWindowPos(ImVec2(right, ImGui::GetItemRectMin().y - ITEM_SPACING / 2.0F),
                                ImGuiCond_Always, ImVec2(1.0F, 1.0F));
    }
    ImGui::BeginTooltip();
    // A long text (an address, say) wraps inside the window instead of running out of it.
    const float room =
        display.x - 2.0F * style.DisplaySafeAreaPadding.x - 2.0F * style.WindowPadding.x;
    ImGui::PushTextWrapPos(style.WindowPadding.x + std::clamp(room, 1.0F, HOVER_TEXT_MAX_WIDTH));
    ImGui::TextUnformatted(text.data(), end_of(text));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
    record_last_item(DrawnText::Kind::Hover, text, TEXT_COLOUR);
}

}  // namespace

void hover_text(std::string_view text, bool when_disabled) {
    show_hover_text(text, when_disabled, false);
}

void hover_text_above(std::string_view text) { show_hover_text(text, false, true); }

PrimaryButton primary_button(std::string_view text) {
    return PrimaryButton{std::string(text), ButtonLook{ACCENT, WHITE}};
}

void dot_label(const Ui& ui, ImU32 dot, std::string_view text, ImU32 text_colour, float width) {
    const float side = line_height(ui, TextStyle::Body);
    Row row(std::min(width, ImGui::GetContentRegionAvail().x), side);
    row.place_left(ImVec2(side, side));
    ImGui::Dummy(ImVec2(side, side));
    const ImVec2 min = ImGui::GetItemRectMin();
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(min.x + side / 2.0F, min.y + side / 2.0F),
                                                dot_radius(side), dot);
    row.place_left(ImVec2(0.0F, side));
    clipped_label(ui, text, row.free_width(), text_colour);
}

void section_title(const Ui& ui, std::string_view title) {
    // The toolkit has no letter spacing: the title is laid out glyph by glyph.
    ImFont* font = ui.font(TextStyle::Small);
    ImGui::PushFont(font);
    const float size = ImGui::GetFontSize();
    float width = 0.0F;
    for (const char c : title) {
        width += font->CalcTextSizeA(size, FLT_MAX, 0.0F, &c, &c + 1).x + SECTION_LETTER_SPACING;
    }
    if (!title.empty()) width -= SECTION_LETTER_SPACING;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, ImGui::GetTextLineHeight()));
    float x = origin.x;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (const char c : title) {
        draw->AddText(font, size, ImVec2(x, origin.y), MUTED_COLOUR, &c, &c + 1);
        x += font->CalcTextSizeA(size, FLT_MAX, 0.0F, &c, &c + 1).x + SECTION_LETTER_SPACING;
    }
    ImGui::PopFont();
    record_last_item(DrawnText::Kind::Section, title, MUTED_COLOUR);
    // The small capitals sit low in their line and the text below starts with the space
    // above its own capitals: with the full item spacing the title stood further from what
    // follows it than a text from the button below it.
    space(-SECTION_TITLE_TIGHTENING);
}

CardFrame card_frame(CardKind kind) {
    switch (kind) {
        case CardKind::UpdateRequired: return {ImVec2(16.0F, 16.0F), AMBER};
        case CardKind::Banner: return {ImVec2(16.0F, 10.0F), CARD_STROKE};
        case CardKind::Plain: break;
    }
    return {ImVec2(16.0F, 16.0F), CARD_STROKE};
}

CardScope::CardScope(const char* id, CardKind kind) : id_(id), frame_(card_frame(kind)) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The body goes on top; the frame behind it is drawn once the body's extent is known.
    splitter_.Split(draw, 2);
    splitter_.SetCurrentChannel(draw, 1);
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, frame_.margin);
    open_ = ImGui::BeginTable(id, 1, ImGuiTableFlags_PadOuterX);
    ImGui::PopStyleVar();
    if (open_) {
        // The table spans the available width; the extent it reports to the layout is only
        // what its content needs.
        const ImGuiTable* table = ImGui::GetCurrentTable();
        left_ = table->OuterRect.Min.x;
        right_ = table->OuterRect.Max.x;
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
    }
}

CardScope::~CardScope() {
    if (open_) ImGui::EndTable();
    ImGui::EndGroup();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImVec2 min = ImGui::GetItemRectMin();
    ImVec2 max = ImGui::GetItemRectMax();
    if (open_) {
        min.x = left_;
        max.x = right_;
    }
    splitter_.SetCurrentChannel(draw, 0);
    // The outline lies inside the card's rectangle, on whole pixels.
    fill_on_pixels(*draw, min, max, CARD_FILL, CARD_ROUNDING);
    outline_on_pixels(*draw, min, max, frame_.outline, CARD_ROUNDING);
    splitter_.Merge(draw);
    TextRecording::record(DrawnText{DrawnText::Kind::Card, id_, frame_.outline, min, max});
}

void space(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points); }

}  // namespace tonvera::editor
