// The bodies of the cards on the main panel. The main panel draws each card's frame; these
// draw what is inside it.
#pragma once

#include "plugin/editor/frame_loop.hpp"
#include "plugin/editor/widgets.hpp"

#include <string>
#include <string_view>

namespace tonvera::editor {

// The link to a Discord account: link, code, linked, unlink.
void discord_card(const Ui& ui, std::string_view title, const EditorView& view,
                  bool session_active, Actions& actions);
// The stream: its status, the level row, the local mute switch, Connect or Disconnect.
void stream_card(const Ui& ui, std::string_view title, const EditorView& view, bool linked,
                 bool session_active, Actions& actions);
// The notice of an update the account service requires.
void update_required_card(const Ui& ui, const std::string& url, Actions& actions);
// The notice of a newer release.
void update_banner(const Ui& ui, const UpdateOffer& offer, Actions& actions);
// The Advanced card: statistics, the note and Send logs.
void troubleshooting(const Ui& ui, const EditorView& view, std::string& note, Actions& actions);

}  // namespace tonvera::editor
