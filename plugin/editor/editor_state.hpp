// The editor's state, built by the plug-in's constructor and moved into the editor object
// once, when the format layer asks the plug-in for its editor. It lives as long as the editor
// object, across closing and reopening the window.
#pragma once

#include "format/plugin.hpp"
#include "plugin/account/account.hpp"
#include "plugin/account/send_logs.hpp"
#include "plugin/editor/frame_loop.hpp"
#include "plugin/editor/note_box.hpp"
#include "plugin/lib/params.hpp"
#include "plugin/streamer/streamer.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tonvera {

struct EditorState {
    EditorState(std::shared_ptr<PluginParams> params, std::shared_ptr<Streamer> streamer,
                std::shared_ptr<Account> account);

    // The Advanced card's note (with how its box showed it); lent to the UI during a frame.
    editor::Note note;
    // The version of the release offer the user answered "Not now".
    std::optional<std::string> dismissed_update;
    std::optional<std::chrono::steady_clock::time_point> last_frame;
    std::shared_ptr<PluginParams> params;
    std::shared_ptr<Streamer> streamer;
    std::shared_ptr<Account> account;
    std::shared_ptr<SendLogsSlot> send_logs;
    // The format layer's editor-to-host context of the last window opened.
    std::shared_ptr<HostContext> gui_context;
    editor::MeterState meter;
};

}  // namespace tonvera
