// The editor's window: opened inside the host's window with the closures the window shell
// runs, once when it is built and once per frame.
#pragma once

#include "format/plugin.hpp"
#include "plugin/editor/plugin_editor.hpp"
#include "platform/window/window.hpp"

#include <cstdint>
#include <expected>
#include <memory>

namespace tonvera::editor {

// Opens the window as a child of parent; the handle closes it when destroyed.
std::expected<std::unique_ptr<EditorWindow>, WindowError> open_window(
    PluginEditor& editor, std::uintptr_t parent, std::shared_ptr<HostContext> context,
    WindowExtras extras);

// The build closure: the style, once per window.
void build(LockedEditorState& state);
// Keeps the window's scale for the size the host is told.
void store_scale(EditorShared& shared, double scale);
// The frame closure.
void frame(EditorShared& shared, LockedEditorState& state, WindowFrame& frame);

}  // namespace tonvera::editor
