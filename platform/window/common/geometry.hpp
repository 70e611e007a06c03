// Size and scale arithmetic of the window, free of any window system.
#pragma once

#include "platform/window/window.hpp"

#include <string_view>

namespace tonvera::window {

// Scale and zoom beyond these limits would bake fonts too small to read or too large to fit a
// texture; they are held at the limits.
inline constexpr double MIN_SCALE = 0.5;
inline constexpr double MAX_SCALE = 4.0;
inline constexpr float MIN_ZOOM = 0.5F;
inline constexpr float MAX_ZOOM = 4.0F;
// The desktop's DPI at a scale of 1.
inline constexpr double BASE_DPI = 96.0;
// Largest side of a window in pixels (X11 keeps sizes in 16 bits).
inline constexpr std::uint32_t MAX_SIDE = 16384;

// points x zoom x scale in pixels, rounded half away from zero, saturated to 32 bits (not a
// number gives 0).
PixelSize pixel_size(double width_points, double height_points, double zoom, double scale);

// pixel_size, then each side kept within 1 ... MAX_SIDE: a window needs at least one pixel.
PixelSize window_pixels(double width_points, double height_points, double zoom, double scale);

// The scale of an X resource database text (the RESOURCE_MANAGER property): its last
// "Xft.dpi" entry / 96, within MIN_SCALE ... MAX_SCALE; 1 when there is no usable entry.
double scale_from_resources(std::string_view resources);

// A zoom that is not a positive number is 1; others are held within MIN_ZOOM ... MAX_ZOOM.
float sanitize_zoom(float zoom);
// The same for a scale, within MIN_SCALE ... MAX_SCALE.
double sanitize_scale(double scale);

}  // namespace tonvera::window
