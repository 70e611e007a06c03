// The bodies of the cards on the main panel. The main panel draws each card's frame; these
// draw what is inside it. They read the frame's view and only append actions; "Copy code" is
// the one direct effect (the clipboard).
#pragma once

#include "plugin/editor/frame_loop.hpp"
#include "plugin/editor/note_box.hpp"
#include "plugin/editor/widgets.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tonvera::editor {

// The page that explains the link, on the maker's web site.
std::string help_url();

// The link to a Discord account: link, code, linked, unlink.
void discord_card(const Ui& ui, std::string_view title, const EditorView& view, bool session_active,
                  Actions& actions);
// The rows of the card's layouts, each a horizontal row.
void getting_code_row(const Ui& ui, Actions& actions);
void waiting_row(const Ui& ui, std::chrono::steady_clock::time_point expires_at,
                 const EditorView& view, Actions& actions);
void linked_row(const Ui& ui, const std::string& username, bool session_active, Actions& actions);
void code_box(const Ui& ui, const std::string& code);
// "Waiting for Discord… expires in m:ss": the whole seconds left, none once expired.
std::string countdown_text(std::chrono::steady_clock::time_point expires_at,
                           std::chrono::steady_clock::time_point now);

// The stream: its status, the level row, the local mute switch, Connect or Disconnect.
void stream_card(const Ui& ui, std::string_view title, const EditorView& view, bool linked,
                 bool session_active, Actions& actions);

// What the STREAM card says of the stream: a title beside a dot of its colour, and a detail
// line under it for some states (its colour means nothing without one).
struct StatusLine {
    std::string title;
    ImU32 title_colour = 0;
    std::optional<std::string> detail;
    ImU32 detail_colour = 0;
};
StatusLine status_line(const StreamStatus& status, const StreamStats& stats, bool linked,
                       bool bypass);

// The notice of an update the account service requires.
void update_required_card(const Ui& ui, const std::string& url, Actions& actions);
// The notice of a newer release, and its buttons at the row's right end.
void update_banner(const Ui& ui, const UpdateOffer& offer, Actions& actions);
void update_buttons(const Ui& ui, Row& row, const UpdateOffer& offer, Actions& actions);

// The Advanced card: statistics, the note and Send logs.
void troubleshooting(const Ui& ui, const EditorView& view, Note& note, Actions& actions);
// After the line that says how Send logs went: scrolls it into view when it has just
// changed, below a note of many lines it would stay under the window's lower edge.
void reveal_send_logs_result(const SendLogsState& state);

// One row of the statistics grid.
struct StatRow {
    std::string_view label;
    std::string value;
};
// The grid's rows: the round trip only while streaming ("-" otherwise), counters in full.
std::array<StatRow, 5> stat_rows(bool streaming, const StreamStats& stats);
void stats_grid(const Ui& ui, bool streaming, const StreamStats& stats);
void send_logs_row(const Ui& ui, const EditorView& view, Actions& actions);
void sending_row(const Ui& ui);

}  // namespace tonvera::editor
