#include "plugin/editor/note_box.hpp"

#include "plugin/editor/focus.hpp"
#include "plugin/editor/style.hpp"

#include <imgui_internal.h>

#include <algorithm>

namespace tonvera::editor {

namespace {

constexpr const char* HINT = "What happened? (optional)";
// The text box draws its cursor after the last character of a line.
constexpr float CURSOR_ROOM = 1.0F;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The length of the UTF-8 character at text[at] (1 for a byte that starts none).
std::size_t char_length(std::string_view text, std::size_t at) {
    std::size_t end = at + 1;
    while (end < text.size() && is_continuation(text[end])) ++end;
    return end - at;
}

// Lays out one line the user typed (no line break in it), appending to layout.
void wrap_line(std::string_view line, float width, const MeasureText& measure, NoteLayout& layout) {
    std::size_t start = 0;
    while (start < line.size()) {
        float used = 0.0F;
        std::size_t after_space = std::string_view::npos;
        std::size_t at = start;
        std::size_t cut = line.size();
        while (at < line.size()) {
            const std::size_t length = char_length(line, at);
            used += measure(line.substr(at, length));
            if (used > width && at > start) {
                cut = after_space != std::string_view::npos ? after_space : at;
                break;
            }
            at += length;
            if (line[at - length] == ' ') after_space = at;
        }
        layout.shown.append(line.substr(start, cut - start));
        if (cut == line.size()) break;
        layout.breaks.push_back(layout.shown.size());
        layout.shown.push_back('\n');
        start = cut;
    }
}

// How many soft breaks of the layout lie before a byte offset of the shown text.
std::size_t breaks_before(const NoteLayout& layout, std::size_t shown_offset) {
    return static_cast<std::size_t>(
        std::lower_bound(layout.breaks.begin(), layout.breaks.end(), shown_offset) -
        layout.breaks.begin());
}

// What the box keeps while the toolkit edits: the note, where the box's text goes, and how
// to lay it out.
struct Editing {
    Note& note;
    std::string& buffer;
    ImGuiID id;
    std::function<NoteLayout(std::string_view)> layout_of;
};

// The toolkit's undo records hold offsets into the text as it was; after the box put its
// breaks elsewhere they would point at the wrong characters.
void forget_undo(ImGuiID id) {
    ImGuiInputTextState* state = ImGui::GetInputTextState(id);
    if (state == nullptr) return;
    auto& undo = state->Stb.undostate;
    undo.undo_point = 0;
    undo.undo_char_point = 0;
    undo.redo_point = static_cast<short>(IM_ARRAYSIZE(undo.undo_rec));
    undo.redo_char_point = static_cast<int>(IM_ARRAYSIZE(undo.undo_char));
}

int edit_callback(ImGuiInputTextCallbackData* data) {
    Editing& editing = *static_cast<Editing*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        editing.buffer.resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = editing.buffer.data();
        data->BufSize = static_cast<int>(editing.buffer.capacity()) + 1;
        return 0;
    }
    // Every frame while the box has the keyboard: the frame's keys are in the text.
    Note& note = editing.note;
    const BoxEdit edit{std::string(data->Buf, static_cast<std::size_t>(data->BufTextLen)),
                       static_cast<std::size_t>(data->CursorPos),
                       ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace)),
                       ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete))};
    const NoteChange change = apply_box_edit(note, edit);
    NoteLayout layout = editing.layout_of(change.text);
    if (layout.shown != edit.shown) {
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, layout.shown.data(), layout.shown.data() + layout.shown.size());
        data->CursorPos = static_cast<int>(shown_offset(layout, change.cursor));
        data->SelectionStart = data->SelectionEnd = data->CursorPos;
        forget_undo(editing.id);
    }
    note.text = change.text;
    note.layout = std::move(layout);
    return 0;
}

}  // namespace

NoteLayout wrap_note(std::string_view text, float width, const MeasureText& measure) {
    NoteLayout layout;
    layout.shown.reserve(text.size());
    while (true) {
        const std::size_t end = text.find('\n');
        wrap_line(text.substr(0, end), width, measure, layout);
        if (end == std::string_view::npos) break;
        layout.shown.push_back('\n');
        text.remove_prefix(end + 1);
    }
    return layout;
}

std::size_t note_offset(const NoteLayout& layout, std::size_t shown_offset) {
    return shown_offset - breaks_before(layout, shown_offset);
}

std::size_t shown_offset(const NoteLayout& layout, std::size_t note_offset) {
    // The k-th break (from 0) stands before the note's byte at breaks[k] - k.
    std::size_t before = 0;
    while (before < layout.breaks.size() && layout.breaks[before] - before <= note_offset) {
        ++before;
    }
    return note_offset + before;
}

NoteChange apply_box_edit(const Note& note, const BoxEdit& edit) {
    const std::string& old_shown = note.layout.shown;
    const std::string& shown = edit.shown;
    if (shown == old_shown) return {note.text, note_offset(note.layout, edit.cursor)};

    // The frame changed one run of the text: what lies before and after it is the same. Where
    // that leaves a choice (a line break typed beside one of the box's own), the run ends at
    // the cursor, as typing leaves it, or starts there, as deleting does.
    const std::size_t shorter = std::min(old_shown.size(), shown.size());
    const std::size_t cursor = std::min(edit.cursor, shown.size());
    const std::size_t suffix_limit = std::min(shorter, shown.size() - cursor);
    std::size_t suffix = 0;
    while (suffix < suffix_limit &&
           old_shown[old_shown.size() - 1 - suffix] == shown[shown.size() - 1 - suffix]) {
        ++suffix;
    }
    std::size_t prefix = 0;
    while (prefix < shorter - suffix && old_shown[prefix] == shown[prefix]) ++prefix;
    const std::size_t old_end = old_shown.size() - suffix;
    const std::size_t new_end = shown.size() - suffix;
    // Nothing typed holds a break of the box's own.
    const std::string_view inserted = std::string_view(shown).substr(prefix, new_end - prefix);
    const std::size_t changed_from = note_offset(note.layout, prefix);
    const std::size_t changed_to = note_offset(note.layout, old_end);
    std::size_t from = changed_from;
    std::size_t to = changed_to;

    if (inserted.empty() && from == to && old_end > prefix) {
        // Only soft breaks went: the lines were joined, and the key meant the character
        // across the break.
        if (edit.backspace && from > 0) {
            while (from > 0 && is_continuation(note.text[from - 1])) --from;
            --from;
        } else if (edit.del && to < note.text.size()) {
            to += char_length(note.text, to);
        }
    }
    NoteChange change;
    change.text = note.text.substr(0, from);
    change.text.append(inserted);
    change.text.append(note.text, to);

    if (cursor >= new_end) {
        // In the unchanged end: as far from the change as before it.
        change.cursor = from + inserted.size() +
                        (note_offset(note.layout, cursor - new_end + old_end) - changed_to);
    } else if (cursor <= prefix) {
        change.cursor = std::min(note_offset(note.layout, cursor), from);
    } else {
        change.cursor = from + (cursor - prefix);
    }
    change.cursor = std::min(change.cursor, change.text.size());
    return change;
}

void note_box(const Ui& ui, Note& note) {
    ImGui::PushFont(ui.font(TextStyle::Body));
    const ImGuiStyle& style = ImGui::GetStyle();
    const float box_width = ImGui::GetContentRegionAvail().x;
    ImFont* font = ImGui::GetFont();
    const float scale = ImGui::GetFontSize() / font->FontSize;
    // As the box measures its lines: character by character, in the box's font.
    const MeasureText measure = [font, scale](std::string_view character) {
        unsigned int c = 0;
        ImTextCharFromUtf8(&c, character.data(), character.data() + character.size());
        return font->GetCharAdvance(static_cast<ImWchar>(c <= 0xFFFF ? c : 0xFFFD)) * scale;
    };
    const float full_width = box_width - 2.0F * style.FramePadding.x - CURSOR_ROOM;
    // Past its greatest height the box shows its own scroll bar, which takes from the lines.
    const auto lines_of = [](const NoteLayout& layout) {
        return 1 + std::count(layout.shown.begin(), layout.shown.end(), '\n');
    };
    const float scrolling_width = full_width - style.ScrollbarSize;
    const auto layout_of = [&](std::string_view text) {
        NoteLayout layout = wrap_note(text, full_width, measure);
        if (lines_of(layout) > NOTE_MAX_LINES) layout = wrap_note(text, scrolling_width, measure);
        return layout;
    };

    const ImGuiID id = ImGui::GetID("##note");
    // Escape leaves the box with what it holds: the toolkit's own Escape would put back the
    // text of when the box was clicked, and throw away what the user wrote since. The box
    // sees neither the key nor the Cancel that the keyboard navigation made of it when the
    // frame began (the toolkit's box cancels on either, and then hands the frame's typing to
    // no one), takes what else was typed in the frame, and then lets go.
    ImGuiIO& io = ImGui::GetIO();
    const int escape_key = io.KeyMap[ImGuiKey_Escape];
    float& cancel_down_for = io.NavInputsDownDuration[ImGuiNavInput_Cancel];
    const float cancel_was_down_for = cancel_down_for;
    const bool escape = ImGui::GetActiveID() == id && ImGui::IsKeyPressed(escape_key);
    // While the box edits, the toolkit holds its text; otherwise it shows the note anew.
    if (ImGui::GetActiveID() != id) note.layout = layout_of(note.text);
    std::string buffer = note.layout.shown;
    const auto lines = std::min<std::ptrdiff_t>(lines_of(note.layout), NOTE_MAX_LINES);
    const ImVec2 size(box_width, static_cast<float>(lines) * ImGui::GetTextLineHeight() +
                                     2.0F * style.FramePadding.y);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, WELL_FILL);
    // The toolkit's multi-line box shows a hint while empty when asked through its general
    // entry point; the hint is drawn, never put into the note.
    const ImGuiInputTextFlags flags =
        static_cast<ImGuiInputTextFlags>(ImGuiInputTextFlags_Multiline) |
        ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackAlways;
    Editing editing{note, buffer, id, layout_of};
    const std::string before = note.text;
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImRect rect(min, ImVec2(min.x + size.x, min.y + size.y));
    if (escape) {
        io.KeyMap[ImGuiKey_Escape] = -1;
        cancel_down_for = -1.0F;  // not down
    }
    ImGui::InputTextEx("##note", HINT, buffer.data(), static_cast<int>(buffer.capacity()) + 1, size,
                       flags, edit_callback, &editing);
    io.KeyMap[ImGuiKey_Escape] = escape_key;
    cancel_down_for = cancel_was_down_for;
    if (escape && ImGui::GetActiveID() == id) ImGui::ClearActiveID();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    tab_stop(id, window, rect, true);
    // What is typed stays in sight: the column scrolls to the box (the box itself scrolls to
    // its cursor), though only on an edit, so that the user may still scroll away.
    if (ImGui::GetActiveID() == id && note.text != before) {
        ImGui::ScrollToRect(window, rect, ImGuiScrollFlags_KeepVisibleEdgeY);
    }
    uses_text(note.layout.shown);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    TextRecording::record(DrawnText{DrawnText::Kind::Field, HINT, MUTED_COLOUR,
                                    ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
}

}  // namespace tonvera::editor
