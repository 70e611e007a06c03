// Where the editor draws a view in its window, found by laying out the same view in this
// process's own copy of the editor, at the window's size in points, with the same fonts and
// layout code, after the same steps the test took in the window. Window tests click and read
// pixels there (times the window's scale).
#pragma once

#include "plugin/editor/frame_loop.hpp"
#include "plugin/editor/widgets.hpp"

#include <string_view>
#include <vector>

namespace tonvera::testing {

// What a test did to the window's scroll area and Advanced section.
enum class Step { ScrollToEnd, ScrollToTop, OpenAdvanced };

inline const ImVec2 WINDOW_POINTS(520.0F, 540.0F);
// Where the pointer rests while the test scrolls: inside the scroll area, on nothing (the
// column's left margin).
inline const ImVec2 SCROLL_SPOT(8.0F, 270.0F);
// Enough wheel notches to reach either end of the scroll area.
inline constexpr int WHEEL_NOTCHES = 40;

class EditorLayout {
public:
    explicit EditorLayout(const EditorView& view, const std::vector<Step>& steps = {});

    // The item drawn of that kind and text; throws when there is none.
    const editor::DrawnText& item(editor::DrawnText::Kind kind, std::string_view text) const;
    // The centre of the dot before a dot label's text.
    ImVec2 dot_of(std::string_view text) const;

private:
    editor::TextRecording recording_;
};

}  // namespace tonvera::testing
