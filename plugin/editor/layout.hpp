// The window's frame of layout: the scroll area, the centred content column, the main panel's
// order of cards, and the header with the zoom choice and Bypass.
#pragma once

#include "plugin/editor/frame_loop.hpp"
#include "plugin/editor/note_box.hpp"
#include "plugin/editor/widgets.hpp"

#include <array>
#include <string>
#include <string_view>

namespace tonvera::editor {

inline constexpr float COLUMN_MAX_WIDTH = 640.0F;
inline constexpr float COLUMN_MARGIN = 16.0F;
inline constexpr std::array<float, 5> UI_ZOOM_CHOICES = {1.0F, 1.25F, 1.5F, 1.75F, 2.0F};
inline constexpr float ZOOM_COMBO_WIDTH = 96.0F;
inline constexpr float ZOOM_LABEL_MARGIN = 4.0F;
inline constexpr float CARD_GAP = 4.0F;

// The column's left edge and width in an area from left with the given width.
struct ColumnGeometry {
    float left;
    float width;
};
ColumnGeometry column_geometry(float area_left, float area_width);

// "125%" for 1.25: the factor x 100 rounded half away from zero.
std::string zoom_percent(float zoom);

// Draws the whole window content from the view and returns the actions the user queued. The
// scroll area's bar lies over the column's right margin, so that the column keeps its place
// and width whether the content overflows the window or not.
Actions show(const Ui& ui, const EditorView& view, Note& note);
void column(const Ui& ui, const EditorView& view, Note& note, Actions& actions);
void main_panel(const Ui& ui, const EditorView& view, Note& note, Actions& actions);
void header(const Ui& ui, const EditorView& view, Actions& actions);
// The combo box's entries; changes zoom to a picked entry that differs from it.
void zoom_choices(const Ui& ui, float& zoom);
// The zoom combo box's width for its selected text: ZOOM_COMBO_WIDTH, or wider should the
// widest text it may show not fit left of its arrow with ZOOM_LABEL_MARGIN on either side.
float zoom_combo_width(std::string_view selected);

// The flags the cards share.
bool session_active(const StreamStatus& status);
bool is_linked(const LinkStatus& link);

}  // namespace tonvera::editor
