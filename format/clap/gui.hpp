// The CLAP side of the editor: the plug-in's "clap.gui" (embedded windows of the system's own
// API: X11 on Linux, win32 on Windows), driven by the host's timer-support and
// posix-fd-support where offered (on Windows the window's own timer brings its frames), and the
// editor-to-host context whose parameter gestures reach the host as output events of the next
// process or flush call.
#pragma once

#include "format/instance.hpp"
#include "format/param_events.hpp"
#include "format/plugin.hpp"

#include <clap/events.h>
#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/timer-support.h>
#include <clap/host.h>

#include "format/clap/posix_fd_support.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace tonvera::format::clap {

// How often the host's timer lets the window draw a frame that is due.
inline constexpr std::uint32_t TIMER_PERIOD_MS = 10;

class Gui {
public:
    Gui(const clap_host_t* host, PluginInstance& instance);
    ~Gui();
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    // clap.gui, on the main thread.
    bool is_api_supported(const char* api, bool is_floating) const noexcept;
    bool get_preferred_api(const char** api, bool* is_floating) const noexcept;
    bool create(const char* api, bool is_floating) noexcept;
    void destroy() noexcept;
    bool set_scale(double scale) noexcept;
    bool get_size(std::uint32_t* width, std::uint32_t* height) noexcept;
    bool adjust_size(std::uint32_t* width, std::uint32_t* height) noexcept;
    bool set_size(std::uint32_t width, std::uint32_t height) noexcept;
    bool set_parent(const clap_window_t* window) noexcept;
    bool show() noexcept;
    bool hide() noexcept;

    bool get_resize_hints(clap_gui_resize_hints_t* hints) const noexcept;

    // The host's timer and descriptor watch, and its call on the main thread that the
    // plug-in asked for.
    void on_timer(clap_id timer_id) noexcept;
    void on_fd(int fd) noexcept;
    void on_main_thread() noexcept;

    // The editor's gestures for the host, from the thread that runs process or flush.
    void deliver_events(const clap_output_events_t* out) noexcept;

private:
    void close_window() noexcept;
    // Registers the host's timer while the window needs it (format::wants_timer), and drops
    // it otherwise: a hidden editor keeps the GUI thread asleep.
    void update_timer() noexcept;

    const clap_host_t* host_;
    PluginInstance& instance_;
    const std::shared_ptr<ParamEventQueue> events_ = std::make_shared<ParamEventQueue>();
    bool created_ = false;
    bool visible_ = true;
    std::unique_ptr<EditorWindow> window_;
    int watched_fd_ = -1;
    std::optional<clap_id> timer_;
    bool in_timer_ = false;  // inside the host's timer callback
};

}  // namespace tonvera::format::clap
