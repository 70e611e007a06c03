// The editor object that the plug-in hands to the format layer: the size the host is told,
// and the window opened inside the host's window with the closures the window shell runs
// (once when the window is built, once per frame). It keeps its own references to what the
// plug-in shared with it, so it may outlive the plug-in object. Everything runs on the host's
// GUI thread.
#pragma once

#include "format/plugin.hpp"
#include "plugin/editor/editor_state.hpp"
#include "plugin/lib/params.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tonvera {

inline constexpr const char* WINDOW_TITLE = "Tonvera";
inline constexpr double WINDOW_WIDTH_POINTS = 520.0;
inline constexpr double WINDOW_HEIGHT_POINTS = 540.0;

// What the editor object shares with an open window.
struct EditorShared {
    explicit EditorShared(std::shared_ptr<PluginParams> shared_params)
        : params(std::move(shared_params)) {}

    std::shared_ptr<PluginParams> params;
    // Physical pixels per logical point as the open window last reported it, without the
    // zoom; none while no window is open.
    std::mutex scale_mutex;
    std::optional<double> scale;
    // The size the host was last told.
    std::optional<EditorSize> told;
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

    EditorSize size() override;
    std::expected<std::unique_ptr<EditorWindow>, std::string> open(
        std::uintptr_t parent, std::shared_ptr<HostContext> context, WindowExtras extras) override;

    const std::shared_ptr<EditorShared>& shared() const { return shared_; }
    const std::shared_ptr<LockedEditorState>& state() const { return state_; }

private:
    std::shared_ptr<EditorShared> shared_;
    std::shared_ptr<LockedEditorState> state_;
};

namespace editor {

// The size in pixels the host is told: the size the window takes, 520 x 540 points x ui_zoom x
// the scale (the open window's, or the desktop's without one), with zoom and scale
// held within the window's limits and each side within 1 ... 16384 pixels.
EditorSize window_size(EditorShared& shared);
// The same arithmetic for a given zoom and scale.
EditorSize window_size_for(float ui_zoom, double scale);

}  // namespace editor

}  // namespace tonvera
