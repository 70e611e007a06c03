// What the shell core does once a frame is drawn (settle the view the next frame draws at,
// schedule that frame, and tell the host about a new size), and when the window starts or
// stops showing.
#pragma once

#include "platform/window/common/gui.hpp"
#include "platform/window/common/input.hpp"
#include "platform/window/common/pacing.hpp"
#include "platform/window/window.hpp"

#include <functional>
#include <optional>

namespace tonvera::window {

// Takes the scale the system announced during the frame (pending_scale) and the zoom the frame
// chose, hands them to apply_view (which returns the window's new size if it changed), and
// schedules the next frame: at once when input waits or the view changed, and when the frame
// asked for one. Returns apply_view's answer.
std::optional<PixelSize> end_frame(
    const FrameOutcome& outcome, FramePacer::Clock::time_point now, double scale, float zoom,
    std::optional<double>& pending_scale, FramePacer& pacer,
    const std::function<std::optional<PixelSize>(double, float)>& apply_view);

// Asks the host for the window's new size, if there is one; a host that throws keeps its size.
void request_resize(const WindowCallbacks& callbacks, const std::optional<PixelSize>& size);

// Tell the editor of the window's scale, and that whether it shows changed; nothing thrown
// there reaches the window system.
void report_scale(const WindowCallbacks& callbacks, double scale);
void report_showing(const WindowCallbacks& callbacks);

// Takes whether the window is viewable now. On a change it tells the editor, and a window that
// stopped showing lost the pointer and with it any press in progress. True on a change.
bool update_viewable(bool now, bool& viewable, InputQueue& input, const WindowCallbacks& callbacks);

}  // namespace tonvera::window
