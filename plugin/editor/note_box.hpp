// The Advanced card's note box: a multi-line text box that wraps the note at its width. The
// toolkit's text box starts a new line only where its text holds a line break, so the box
// holds the note with line breaks of its own put in where a line is full ("soft" breaks),
// and keeps them apart from the ones the user typed: the note itself never holds a soft
// break. The arithmetic is free of the toolkit; note_box() is the widget.
#pragma once

#include "plugin/editor/widgets.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tonvera::editor {

// The note as the box shows it: the text with its soft breaks, and where those are.
struct NoteLayout {
    std::string shown;
    std::vector<std::size_t> breaks;  // byte offsets into shown, ascending; each holds '\n'
    friend bool operator==(const NoteLayout&, const NoteLayout&) = default;
};

// The Advanced card's note, as its box edits it across frames.
struct Note {
    // What the user wrote: what Send logs sends.
    std::string text;
    // What the box held at the end of the last frame: the edits of a frame are told apart
    // from the soft breaks by comparing with it.
    NoteLayout layout;
};

// The box grows with its lines up to this many, then scrolls inside.
inline constexpr int NOTE_MAX_LINES = 8;

// The width of one character (its UTF-8 bytes) in the box's font, in points.
using MeasureText = std::function<float(std::string_view)>;

// The note laid out at the width: each line typed is cut where the next character would not
// fit, after the line's last space when it has one (the space stays at the line's end), else
// before that character. A line always keeps at least one character.
NoteLayout wrap_note(std::string_view text, float width, const MeasureText& measure);

// Byte offsets between the shown text and the note. A note offset at a soft break maps to
// just after it (the start of the next line).
std::size_t note_offset(const NoteLayout& layout, std::size_t shown_offset);
std::size_t shown_offset(const NoteLayout& layout, std::size_t note_offset);

// How one frame left the box's text.
struct BoxEdit {
    std::string shown;       // the box's text after the frame's keys
    std::size_t cursor = 0;  // byte offset into shown
    bool backspace = false;  // the frame's keys: what removing a soft break alone meant
    bool del = false;
};
// The note after the frame: the change between note.layout.shown and edit.shown, with the
// soft breaks of the old layout taken out. Removing a soft break alone (Backspace at the
// start of a wrapped line, Delete at its end) removes the character before or after it, as
// if the lines were one. Also the cursor's byte offset into the new note.
struct NoteChange {
    std::string text;
    std::size_t cursor = 0;
};
NoteChange apply_box_edit(const Note& note, const BoxEdit& edit);

// The multi-line text box bound to the note, as wide as the available width and as tall as
// its lines (at most NOTE_MAX_LINES, then it scrolls), with the hint "What happened?
// (optional)" while it is empty. Escape leaves the box and keeps what was written.
void note_box(const Ui& ui, Note& note);

}  // namespace tonvera::editor
