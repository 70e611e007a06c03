// The note box's own line breaks: where it wraps a note, and how an edit of the wrapped text
// becomes an edit of the note. Every character is one point wide here.
#include "plugin/editor/note_box.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tonvera::editor {
namespace {

const MeasureText ONE_POINT = [](std::string_view) { return 1.0F; };

NoteLayout wrapped(std::string_view text, float width) { return wrap_note(text, width, ONE_POINT); }

TEST(NoteWrap, FullLinesBreakAfterTheirLastSpaceOrBeforeTheCharacterThatOverflows) {
    struct Case {
        const char* what;
        std::string_view text;
        float width;
        NoteLayout layout;
    };
    const Case cases[] = {
        {"fits", "it crackles", 20.0F, {"it crackles", {}}},
        {"after the last space that fits", "aaa bbb ccc", 8.0F, {"aaa bbb \nccc", {8}}},
        {"a space at the line's end stays there", "aaa bbb ccc", 6.0F, {"aaa \nbbb \nccc", {4, 9}}},
        {"a word longer than the line", "abcdefghij", 4.0F, {"abcd\nefgh\nij", {4, 9}}},
        {"the user's line breaks are kept", "ab\ncdef gh", 5.0F, {"ab\ncdef \ngh", {8}}},
        {"an empty last line", "ab\n", 5.0F, {"ab\n", {}}},
        {"a line keeps one character", "abc", 0.5F, {"a\nb\nc", {1, 3}}},
        {"UTF-8 is broken between characters",
         "\xC3\xA9\xC3\xA9\xC3\xA9",
         2.0F,
         {"\xC3\xA9\xC3\xA9\n\xC3\xA9", {4}}},
        {"empty", "", 10.0F, {"", {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wrapped(c.text, c.width), c.layout);
    }
}

TEST(NoteWrap, OffsetsBetweenTheBoxAndTheNote) {
    const NoteLayout layout = wrapped("aaa bbb ccc", 4.0F);  // "aaa \nbbb \nccc"
    ASSERT_EQ(layout.breaks, (std::vector<std::size_t>{4, 9}));
    EXPECT_EQ(note_offset(layout, 3), 3U);
    EXPECT_EQ(note_offset(layout, 4), 4U);  // before the first break
    EXPECT_EQ(note_offset(layout, 5), 4U);  // after it
    EXPECT_EQ(note_offset(layout, 13), 11U);
    EXPECT_EQ(shown_offset(layout, 3), 3U);
    EXPECT_EQ(shown_offset(layout, 4), 5U);  // a break's place: the start of the next line
    EXPECT_EQ(shown_offset(layout, 11), 13U);
}

// One frame's edit of the box, from the note "aaa bbb ccc" wrapped at 8 ("aaa bbb \nccc").
TEST(NoteEdit, EditsOfTheWrappedTextAreEditsOfTheNote) {
    Note note;
    note.text = "aaa bbb ccc";
    note.layout = wrapped(note.text, 8.0F);
    ASSERT_EQ(note.layout.shown, "aaa bbb \nccc");
    struct Case {
        const char* what;
        BoxEdit edit;
        NoteChange change;
    };
    const Case cases[] = {
        {"nothing", {"aaa bbb \nccc", 2}, {"aaa bbb ccc", 2}},
        {"a character typed on the second line", {"aaa bbb \ncXcc", 11}, {"aaa bbb cXcc", 10}},
        {"a line break typed at the end of the first line",
         {"aaa bbb \n\nccc", 9},
         {"aaa bbb \nccc", 9}},
        {"a line break typed at the start of the second",
         {"aaa bbb \n\nccc", 10},
         {"aaa bbb \nccc", 9}},
        {"Backspace at the start of the second line", {"aaa bbb ccc", 8, true}, {"aaa bbbccc", 7}},
        {"Delete at the end of the first line", {"aaa bbb ccc", 8, false, true}, {"aaa bbb cc", 8}},
        {"a selection across the break replaced", {"aaa bXcc", 6}, {"aaa bXcc", 6}},
        {"text pasted with its own line break", {"aaa bbb \nc1\n2cc", 13}, {"aaa bbb c1\n2cc", 12}},
        {"everything deleted", {"", 0}, {"", 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const NoteChange change = apply_box_edit(note, c.edit);
        EXPECT_EQ(change.text, c.change.text);
        EXPECT_EQ(change.cursor, c.change.cursor);
    }
}

TEST(NoteEdit, JoiningLinesRemovesAWholeCharacter) {
    Note note;
    note.text = "\xC3\xA9\xC3\xA9\xC3\xA9";
    note.layout = wrapped(note.text, 2.0F);  // two characters, a break, the third
    const NoteChange back = apply_box_edit(note, {"\xC3\xA9\xC3\xA9\xC3\xA9", 4, true});
    EXPECT_EQ(back.text, "\xC3\xA9\xC3\xA9");
    EXPECT_EQ(back.cursor, 2U);
    const NoteChange forward = apply_box_edit(note, {"\xC3\xA9\xC3\xA9\xC3\xA9", 4, false, true});
    EXPECT_EQ(forward.text, "\xC3\xA9\xC3\xA9");
    EXPECT_EQ(forward.cursor, 4U);
}

}  // namespace
}  // namespace tonvera::editor
