// The VST3 side of the editor: an IPlugView that embeds the editor's window into the host's
// window of the system's own type ("X11EmbedWindowID" on Linux, "HWND" on Windows) and lets
// the host's IRunLoop, found through the IPlugFrame, drive it with a timer and a watch on the
// display connection where the host offers one (Linux hosts do; on Windows the window's own
// timer brings its frames).
#pragma once

#include "format/plugin.hpp"

#include <travesty/view.h>

#include <cstdint>
#include <memory>

namespace tonvera::format::vst3 {

// How often the host's timer lets the window draw a frame that is due.
inline constexpr std::uint64_t TIMER_PERIOD_MS = 10;

// What a view needs of the plug-in object that made it. The view holds a reference to it for
// its whole life, so the editor outlives every call of the view.
class ViewOwner {
public:
    virtual FormatEditor* editor() noexcept = 0;
    virtual std::shared_ptr<HostContext> host_context() = 0;
    virtual void ref_owner() noexcept = 0;
    virtual void unref_owner() noexcept = 0;
    // The editor has one window: a view takes it while attached (false while another view
    // has it) and gives it back when removed.
    virtual bool take_window() noexcept = 0;
    virtual void give_window_back() noexcept = 0;

protected:
    ~ViewOwner() = default;
};

// A new view (reference count 1), or null when it could not be built.
v3_plugin_view** create_view(ViewOwner& owner) noexcept;

// The one platform type views accept: this system's native window type.
bool is_native_type(const char* platform_type) noexcept;

}  // namespace tonvera::format::vst3
