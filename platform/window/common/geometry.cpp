/*
 * Turns sizes in points into window pixels and derives the desktop scale, each value held to fixed
 * limits. pixel_size multiplies by zoom and scale with saturating rounding, window_pixels then
 * keeps each side within what a window can have, and scale_from_resources scans X resource text
 * line by line for Xft.dpi.
 */
#include "platform/window/common/geometry.hpp"

#include "util/saturate.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace tonvera::window {

PixelSize pixel_size(double width_points, double height_points, double zoom, double scale) {
    // Example: 400 points at zoom 1.5 and scale 1.25 gives 400 × 1.875 = 750 pixels.
    const double factor = zoom * scale;
    return {util::saturating_round<std::uint32_t>(width_points * factor),
            util::saturating_round<std::uint32_t>(height_points * factor)};
}

PixelSize window_pixels(double width_points, double height_points, double zoom, double scale) {
    const PixelSize size = pixel_size(width_points, height_points, zoom, scale);
    // A side that rounds to 0, NaN included, becomes 1; one beyond MAX_SIDE becomes 16384.
    return {std::clamp<std::uint32_t>(size.width, 1, MAX_SIDE),
            std::clamp<std::uint32_t>(size.height, 1, MAX_SIDE)};
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The value of one "name: value" line when its name is Xft.dpi and the value is a number.
std::optional<double> dpi_of_line(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (trim_blanks(line.substr(0, colon)) != "Xft.dpi") return std::nullopt;
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    double dpi = 0.0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), dpi);
    // The whole value must be the number: "96 dpi" leaves text after the 96 and is refused.
    if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
    return dpi;
}

}  // namespace

double scale_from_resources(std::string_view resources) {
    std::optional<double> dpi;
    while (!resources.empty()) {
        const auto newline = resources.find('\n');
        const std::string_view line = resources.substr(0, newline);
        // Without a newline the rest of the text is the last line, and the loop ends after it.
        resources.remove_prefix(newline == std::string_view::npos ? resources.size() : newline + 1);
        // A later valid entry replaces an earlier one, so the last usable Xft.dpi wins; a
        // malformed line keeps what was found so far.
        if (const auto value = dpi_of_line(line)) dpi = value;
    }
    // Example: Xft.dpi 144 gives 144 / 96 = 1.5; 480 gives 5, held at 4.
    return dpi ? sanitize_scale(*dpi / BASE_DPI) : 1.0;
}

float sanitize_zoom(float zoom) {
    // std::clamp would pass NaN through, so NaN and non-positive values go to 1 before clamping.
    if (!std::isfinite(zoom) || zoom <= 0.0F) return 1.0F;
    return std::clamp(zoom, MIN_ZOOM, MAX_ZOOM);
}

double sanitize_scale(double scale) {
    if (!std::isfinite(scale) || scale <= 0.0) return 1.0;
    return std::clamp(scale, MIN_SCALE, MAX_SCALE);
}

}  // namespace tonvera::window
