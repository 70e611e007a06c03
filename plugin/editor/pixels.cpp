#include "plugin/editor/pixels.hpp"

#include <algorithm>
#include <cmath>

namespace tonvera::editor {

namespace {

// The toolkit blends a shape's edge over one point; one pixel keeps an edge on a pixel edge
// sharp at any scale.
class PixelFringe {
public:
    explicit PixelFringe(ImDrawList& draw) : draw_(draw), saved_(draw._FringeScale) {
        draw_._FringeScale = 1.0F / pixels_per_point();
    }
    ~PixelFringe() { draw_._FringeScale = saved_; }
    PixelFringe(const PixelFringe&) = delete;
    PixelFringe& operator=(const PixelFringe&) = delete;

private:
    ImDrawList& draw_;
    float saved_;
};

}  // namespace

float pixels_per_point() {
    const float scale = ImGui::GetIO().DisplayFramebufferScale.x;
    return std::isfinite(scale) && scale > 0.0F ? scale : 1.0F;
}

ImVec2 snap_to_pixels(ImVec2 p) {
    const float ppp = pixels_per_point();
    return ImVec2(std::round(p.x * ppp) / ppp, std::round(p.y * ppp) / ppp);
}

float line_on_pixels(float points) {
    const float ppp = pixels_per_point();
    return std::max(std::round(points * ppp), 1.0F) / ppp;
}

void fill_on_pixels(ImDrawList& draw, ImVec2 min, ImVec2 max, ImU32 colour, float rounding) {
    const PixelFringe fringe(draw);
    draw.AddRectFilled(snap_to_pixels(min), snap_to_pixels(max), colour, rounding);
}

void outline_on_pixels(ImDrawList& draw, ImVec2 min, ImVec2 max, ImU32 colour, float rounding,
                       float points) {
    const PixelFringe fringe(draw);
    const ImVec2 a = snap_to_pixels(min);
    const ImVec2 b = snap_to_pixels(max);
    const float width = line_on_pixels(points);
    const float half = width / 2.0F;
    // The path runs through the middle of the line, half its width in from the edges (the
    // toolkit's own AddRect moves it half a point, which lands between pixels at other scales).
    draw.PathRect(ImVec2(a.x + half, a.y + half), ImVec2(b.x - half, b.y - half),
                  std::max(rounding - half, 0.0F));
    draw.PathStroke(colour, ImDrawFlags_Closed, width);
}

void circle_on_pixels(ImDrawList& draw, ImVec2 centre, float radius, ImU32 colour, float points) {
    const PixelFringe fringe(draw);
    draw.AddCircle(centre, radius, colour, 0, line_on_pixels(points));
}

}  // namespace tonvera::editor
