#include "platform/window/common/frame_end.hpp"

#include "platform/window/common/geometry.hpp"

namespace tonvera::window {

std::optional<PixelSize> end_frame(
    const FrameOutcome& outcome, FramePacer::Clock::time_point now, double scale, float zoom,
    std::optional<double>& pending_scale, FramePacer& pacer,
    const std::function<std::optional<PixelSize>(double, float)>& apply_view) {
    const double next_scale = pending_scale.value_or(scale);
    const float next_zoom = outcome.zoom ? sanitize_zoom(*outcome.zoom) : zoom;
    pending_scale.reset();
    const bool view_changed = next_scale != scale || next_zoom != zoom;
    std::optional<PixelSize> resized = apply_view(next_scale, next_zoom);
    if (outcome.input_left || view_changed) pacer.request_soon();
    if (outcome.redraw) pacer.request_at(now + *outcome.redraw);
    return resized;
}

void request_resize(const WindowCallbacks& callbacks, const std::optional<PixelSize>& size) {
    if (!size || !callbacks.request_resize) return;
    try {
        callbacks.request_resize(*size);
    } catch (...) {
        // The host keeps its size; our window already has the new one.
    }
}

void report_scale(const WindowCallbacks& callbacks, double scale) {
    if (!callbacks.scale_changed) return;
    try {
        callbacks.scale_changed(scale);
    } catch (...) {
        // The editor keeps the scale it had; its frames still report the new one.
    }
}

void report_showing(const WindowCallbacks& callbacks) {
    if (!callbacks.showing_changed) return;
    try {
        callbacks.showing_changed();
    } catch (...) {
        // The host's timer keeps its state; the window draws or rests by itself.
    }
}

bool update_viewable(bool now, bool& viewable, InputQueue& input,
                     const WindowCallbacks& callbacks) {
    if (now == viewable) return false;
    viewable = now;
    if (!viewable) input.release_buttons();
    report_showing(callbacks);
    return true;
}

}  // namespace tonvera::window
