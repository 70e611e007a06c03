// The editor object that the plug-in hands to the format layer. It keeps its own references
// to what the plug-in shared with it, so it may outlive the plug-in object.
#pragma once

#include "format/plugin.hpp"
#include "plugin/editor/editor_state.hpp"
#include "plugin/lib/params.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace tonvera {

// What the editor object shares with an open window.
struct EditorShared {
    std::shared_ptr<PluginParams> params;
};

// The editor state behind the mutex that the window's closures lock.
struct LockedEditorState {
    explicit LockedEditorState(EditorState initial) : state(std::move(initial)) {}

    std::mutex lock;
    EditorState state;
};

class PluginEditor final : public FormatEditor {
public:
    PluginEditor(std::shared_ptr<PluginParams> params, EditorState state);

private:
    std::shared_ptr<EditorShared> shared_;
    std::shared_ptr<LockedEditorState> state_;
};

}  // namespace tonvera
