/*
 * Lays out a view in a headless copy of the editor at WINDOW_POINTS, replaying the test's steps,
 * and keeps the texts drawn in the last frame. Lookups then give where each item stands in points.
 */
#include "tests/format/editor_layout.hpp"

#include "plugin/editor/layout.hpp"
#include "plugin/editor/style.hpp"
#include "tests/plugin/editor/headless.hpp"

#include <stdexcept>
#include <string>

namespace tonvera::testing {

EditorLayout::EditorLayout(const EditorView& view, const std::vector<Step>& steps) {
    HeadlessGui gui(WINDOW_POINTS);
    editor::Note note;
    const auto frame = [&](WindowFrame& window) {
        // Cleared each frame, so the recording holds only the latest frame's items and positions.
        recording_.clear();
        const editor::Ui ui{window, {}};
        editor::show(ui, view, note);
    };
    const auto settle = [&] {
        for (int i = 0; i < 3; ++i) gui.frame(frame);
    };
    gui.move(SCROLL_SPOT);
    // The Advanced click needs a settled frame's recording to find the section.
    settle();
    for (const Step step : steps) {
        if (step == Step::OpenAdvanced) {
            gui.click(item(editor::DrawnText::Kind::Section, "Advanced").centre(), frame);
            // The click left the pointer on the section header; moving it back keeps later wheel
            // steps inside the scroll area.
            gui.move(SCROLL_SPOT);
        } else {
            // Negative notches scroll toward the end.
            gui.wheel(step == Step::ScrollToEnd ? -WHEEL_NOTCHES : WHEEL_NOTCHES);
        }
        settle();
    }
}

const editor::DrawnText& EditorLayout::item(editor::DrawnText::Kind kind,
                                            std::string_view text) const {
    const editor::DrawnText* found = recording_.find(kind, text);
    if (found == nullptr) throw std::runtime_error("not drawn: " + std::string(text));
    return *found;
}

ImVec2 EditorLayout::dot_of(std::string_view text) const {
    const editor::DrawnText& label = item(editor::DrawnText::Kind::Label, text);
    const float side = editor::font_request(editor::TextStyle::Body).size;
    // The dot sits one item spacing plus half the body font size left of the label, on its
    // vertical centre.
    return ImVec2(label.min.x - editor::ITEM_SPACING - side / 2.0F, label.centre().y);
}

}  // namespace tonvera::testing
