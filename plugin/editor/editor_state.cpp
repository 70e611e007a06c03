/*
 * Constructs the editor's state around the plug-in's shared parameters, streamer and account.
 */
#include "plugin/editor/editor_state.hpp"

#include <utility>

namespace tonvera {

// The Send logs slot is made here, so each state gets a new one of its own.
EditorState::EditorState(std::shared_ptr<PluginParams> shared_params,
                         std::shared_ptr<Streamer> shared_streamer,
                         std::shared_ptr<Account> shared_account)
    : params(std::move(shared_params)),
      streamer(std::move(shared_streamer)),
      account(std::move(shared_account)),
      send_logs(std::make_shared<SendLogsSlot>()) {}

}  // namespace tonvera
