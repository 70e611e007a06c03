#include "format/plugin.hpp"

#include "format/diagnostics.hpp"

#include <atomic>
#include <stdexcept>

namespace tonvera::format {

namespace {

// Constant-initialised, so it holds null before any module's binding runs.
constinit std::atomic<PluginMaker> bound_maker{nullptr};

}  // namespace

PluginBinding::PluginBinding(PluginMaker maker) noexcept {
    bound_maker.store(maker, std::memory_order_release);
}

std::unique_ptr<FormatPlugin> new_plugin() {
    const PluginMaker maker = bound_maker.load(std::memory_order_acquire);
    if (maker == nullptr) throw std::logic_error("this module binds no plug-in");
    return maker();
}

bool wants_timer(const EditorWindow& window, bool visible, bool fd_watched) noexcept {
    // Hidden through the editor interface: showing it again starts the timer.
    if (!visible) return false;
    if (window.showing()) return true;
    // Hidden inside the host's own window: the window notices being shown again from its
    // watched descriptor, or from its messages where it has no descriptor at all.
    const bool wakes_itself = fd_watched || window.connection_fd() < 0;
    return !wakes_itself;
}

std::unique_ptr<EditorWindow> open_editor_window(
    FormatEditor& editor, std::uintptr_t parent,
    const std::function<std::shared_ptr<HostContext>()>& context, WindowExtras extras,
    std::string_view standard) noexcept {
    try {
        auto opened = editor.open(parent, context(), std::move(extras));
        if (opened) return std::move(*opened);
        debug(std::string(standard) + ": the editor could not open: " + opened.error());
    } catch (...) {
        // Nothing may reach the host: the host learns that no editor opened.
    }
    return nullptr;
}

}  // namespace tonvera::format
