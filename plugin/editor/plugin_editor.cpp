#include "plugin/editor/plugin_editor.hpp"

#include <utility>

namespace tonvera {

PluginEditor::PluginEditor(std::shared_ptr<PluginParams> params, EditorState state)
    : shared_(std::make_shared<EditorShared>(EditorShared{std::move(params)})),
      state_(std::make_shared<LockedEditorState>(std::move(state))) {}

}  // namespace tonvera
