// The cards' titles and the level row stand; the rest of each card's body is laid out by the
// card's own work, inside the frames the main panel draws.
#include "plugin/editor/cards.hpp"

#include "plugin/editor/meter.hpp"

namespace tonvera::editor {

void discord_card(const Ui& ui, std::string_view title, const EditorView&, bool, Actions&) {
    section_title(ui, title);
}

void stream_card(const Ui& ui, std::string_view title, const EditorView& view, bool, bool,
                 Actions& actions) {
    section_title(ui, title);
    level_row(ui, view, actions);
}

void update_required_card(const Ui&, const std::string&, Actions&) {}

void update_banner(const Ui&, const UpdateOffer&, Actions&) {}

void troubleshooting(const Ui&, const EditorView&, std::string&, Actions&) {}

}  // namespace tonvera::editor
