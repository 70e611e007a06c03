#include "plugin/editor/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>

namespace tonvera::editor {

namespace {

thread_local TextRecording* active_recording = nullptr;

const char* end_of(std::string_view text) { return text.data() + text.size(); }

void record_last_item(DrawnText::Kind kind, std::string_view text, ImU32 colour,
                      bool enabled = true, bool selected = false) {
    if (active_recording == nullptr) return;
    TextRecording::record(DrawnText{kind, std::string(text), colour, ImGui::GetItemRectMin(),
                                    ImGui::GetItemRectMax(), enabled, selected});
}

}  // namespace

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

void wrapped_label(const Ui& ui, std::string_view text, ImU32 colour, TextStyle style) {
    ImGui::PushTextWrapPos(0.0F);
    label(ui, text, colour, style);
    ImGui::PopTextWrapPos();
}

bool button(const Ui& ui, std::string_view text, const ButtonLook& look, ImVec2 min_size,
            bool enabled) {
    int colours = 0;
    if (look.fill) {
        for (const ImGuiCol slot : {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive}) {
            ImGui::PushStyleColor(slot, *look.fill);
            ++colours;
        }
    }
    const ImU32 text_colour = look.text.value_or(TEXT_COLOUR);
    ImGui::PushStyleColor(ImGuiCol_Text, text_colour);
    ++colours;
    ImGui::PushFont(ui.font(TextStyle::Button));
    const std::string id(text);
    const ImVec2 natural = ImGui::CalcTextSize(id.c_str(), nullptr, true);
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 size(std::max(min_size.x, natural.x + 2.0F * style.FramePadding.x),
                      std::max(min_size.y, INTERACT_HEIGHT));
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(id.c_str(), size);
    ImGui::EndDisabled();
    ImGui::PopFont();
    ImGui::PopStyleColor(colours);
    record_last_item(DrawnText::Kind::Button, text, text_colour, enabled);
    return clicked && enabled;
}

void hover_text(std::string_view text, bool when_disabled) {
    const ImGuiHoveredFlags flags = when_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0;
    if (!ImGui::IsItemHovered(flags)) return;
    // A disabled item answers hovered only with the flag: a text meant for the enabled state
    // never shows on the disabled one, and the other way round.
    if (when_disabled && (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) == 0) return;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text.data(), end_of(text));
    ImGui::EndTooltip();
    record_last_item(DrawnText::Kind::Hover, text, TEXT_COLOUR);
}

PrimaryButton primary_button(std::string_view text) {
    return PrimaryButton{std::string(text), ButtonLook{ACCENT, WHITE}};
}

void dot_label(const Ui& ui, ImU32 dot, std::string_view text, ImU32 text_colour) {
    ImGui::PushFont(ui.font(TextStyle::Body));
    const float side = ImGui::GetTextLineHeight();
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(side, side));
    const ImVec2 min = ImGui::GetItemRectMin();
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(min.x + side / 2.0F, min.y + side / 2.0F),
                                                dot_radius(side), dot);
    ImGui::SameLine();
    label(ui, text, text_colour);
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
    draw->AddRectFilled(min, max, CARD_FILL, CARD_ROUNDING);
    // The outline lies inside the card's rectangle, half a point in from each edge.
    draw->AddRect(ImVec2(min.x + 0.5F, min.y + 0.5F), ImVec2(max.x - 0.5F, max.y - 0.5F),
                  frame_.outline, CARD_ROUNDING, 0, 1.0F);
    splitter_.Merge(draw);
    TextRecording::record(DrawnText{DrawnText::Kind::Card, id_, frame_.outline, min, max});
}

void space(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points); }

}  // namespace tonvera::editor
