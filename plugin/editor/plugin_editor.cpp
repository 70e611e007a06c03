#include "plugin/editor/plugin_editor.hpp"

#include "plugin/editor/editor_window.hpp"
#include "plugin/editor/focus.hpp"
#include "platform/window/common/geometry.hpp"
#include "plugin/editor/style.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tonvera {

namespace {

// The open window as the format layer drives it; closing it closes the window.
class OpenWindow final : public EditorWindow {
public:
    OpenWindow(WindowShell shell, std::shared_ptr<EditorShared> shared)
        : shell_(std::move(shell)), shared_(std::move(shared)) {}
    ~OpenWindow() override {
        shell_.close();
        // Without a window the size follows the desktop's scale of the moment: the user may
        // change it before the editor opens again.
        const std::lock_guard lock(shared_->scale_mutex);
        shared_->scale.reset();
    }
    OpenWindow(const OpenWindow&) = delete;
    OpenWindow& operator=(const OpenWindow&) = delete;

    int connection_fd() const override { return shell_.connection_fd(); }
    void handle_events() override { shell_.handle_events(); }
    void tick() override { shell_.tick(); }
    void set_visible(bool visible) override { shell_.set_visible(visible); }
    bool showing() const override { return shell_.showing(); }

private:
    WindowShell shell_;
    std::shared_ptr<EditorShared> shared_;
};

}  // namespace

PluginEditor::PluginEditor(std::shared_ptr<PluginParams> params, EditorState state)
    : shared_(std::make_shared<EditorShared>(std::move(params))),
      state_(std::make_shared<LockedEditorState>(std::move(state))) {}

EditorSize PluginEditor::size() {
    const EditorSize size = editor::window_size(*shared_);
    const std::lock_guard lock(shared_->scale_mutex);
    shared_->told = size;
    return size;
}

std::expected<std::unique_ptr<EditorWindow>, std::string> PluginEditor::open(
    std::uintptr_t parent, std::shared_ptr<HostContext> context, WindowExtras extras) {
    auto opened = editor::open_window(*this, parent, std::move(context), std::move(extras));
    if (!opened) return std::unexpected(std::string(opened.error().text()));
    return std::move(*opened);
}

namespace editor {

EditorSize window_size_for(float ui_zoom, double scale) {
    // The window holds zoom and scale within its limits and needs at least a pixel a side:
    // the host is told the size the window takes.
    const PixelSize size =
        window::window_pixels(WINDOW_WIDTH_POINTS, WINDOW_HEIGHT_POINTS,
                              window::sanitize_zoom(ui_zoom), window::sanitize_scale(scale));
    return {size.width, size.height};
}

EditorSize window_size(EditorShared& shared) {
    std::optional<double> stored;
    {
        const std::lock_guard lock(shared.scale_mutex);
        stored = shared.scale;
    }
    // Before the first frame the desktop's scale stands in for the window's.
    const double scale = stored ? *stored : WindowShell::system_scale();
    return window_size_for(shared.params->ui_zoom.load(), scale);
}

std::expected<std::unique_ptr<EditorWindow>, WindowError> open_window(
    PluginEditor& editor, std::uintptr_t parent, std::shared_ptr<HostContext> context,
    WindowExtras extras) {
    const std::shared_ptr<LockedEditorState> state = editor.state();
    const std::shared_ptr<EditorShared> shared = editor.shared();
    {
        const std::lock_guard lock(state->lock);
        state->state.gui_context = std::move(context);
    }

    WindowOptions options;
    options.title = WINDOW_TITLE;
    options.width_points = WINDOW_WIDTH_POINTS;
    options.height_points = WINDOW_HEIGHT_POINTS;
    options.zoom = shared->params->ui_zoom.load();
    {
        const std::lock_guard lock(shared->scale_mutex);
        if (shared->told) options.host_size = PixelSize{shared->told->width, shared->told->height};
    }
    options.fonts.assign(editor::FONT_REQUESTS.begin(), editor::FONT_REQUESTS.end());

    WindowCallbacks callbacks;
    callbacks.build = [state] { build(*state); };
    callbacks.frame = [shared, state](WindowFrame& window_frame) {
        frame(*shared, *state, window_frame);
    };
    callbacks.request_resize = [resize = std::move(extras.request_resize)](PixelSize size) {
        if (resize) resize(EditorSize{size.width, size.height});
    };
    // The window's scale is the editor's from the moment the window takes it: the host asks
    // for the size as soon as the window asks it for a new one.
    callbacks.scale_changed = [shared](double scale) { store_scale(*shared, scale); };
    callbacks.showing_changed = std::move(extras.showing_changed);
    auto shell = WindowShell::create(parent, std::move(options), std::move(callbacks));
    if (!shell) return std::unexpected(shell.error());
    return std::make_unique<OpenWindow>(std::move(*shell), shared);
}

void build(LockedEditorState& state) {
    const std::lock_guard lock(state.lock);
    apply_style();
    enable_keyboard();
}

void store_scale(EditorShared& shared, double scale) {
    const std::lock_guard lock(shared.scale_mutex);
    // A stored value that is not a number always counts as different.
    if (!shared.scale || !(*shared.scale == scale)) shared.scale = scale;
}

void frame(EditorShared& shared, LockedEditorState& state, WindowFrame& window_frame) {
    store_scale(shared, window_frame.scale());
    // A zoom the host restored (a preset, an undo) is applied as the zoom box applies one; a
    // choice in the box during this frame comes after it and wins.
    if (const float stored = window::sanitize_zoom(shared.params->ui_zoom.load());
        stored != window_frame.zoom()) {
        window_frame.set_zoom(stored);
    }
    const std::lock_guard lock(state.lock);
    update(state.state, window_frame);
}

}  // namespace editor

}  // namespace tonvera
