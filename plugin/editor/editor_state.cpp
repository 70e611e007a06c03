#include "plugin/editor/editor_state.hpp"

#include <utility>

namespace tonvera {

EditorState::EditorState(std::shared_ptr<PluginParams> shared_params)
    : params(std::move(shared_params)) {}

}  // namespace tonvera
