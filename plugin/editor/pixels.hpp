// Shapes whose edges land on whole pixels. The layout is in points and the window turns
// points into pixels with its scale times the zoom: a 1-point line at an arbitrary place
// covers two pixel columns at half its colour each. These put a rectangle's edges on pixel
// edges, make its outline a whole number of pixels wide, and keep the toolkit's anti-aliasing
// fringe to one pixel, so that a card's outline shows in its own colour at every scale.
#pragma once

#include <imgui.h>

namespace tonvera::editor {

// Physical pixels per point of the frame being drawn (1 without a window).
float pixels_per_point();
// The point nearest to p that lies on a pixel corner.
ImVec2 snap_to_pixels(ImVec2 p);
// The width in points of a line `points` wide, rounded to whole pixels (at least one).
float line_on_pixels(float points);

// A filled rounded rectangle from min to max, snapped to pixels.
void fill_on_pixels(ImDrawList& draw, ImVec2 min, ImVec2 max, ImU32 colour, float rounding);
// The outline of that rectangle, inside it, line_on_pixels(points) wide.
void outline_on_pixels(ImDrawList& draw, ImVec2 min, ImVec2 max, ImU32 colour, float rounding,
                       float points = 1.0F);

// A circle's outline a whole number of pixels wide (a circle's edge cannot lie on pixel
// edges; its width and blend can).
void circle_on_pixels(ImDrawList& draw, ImVec2 centre, float radius, ImU32 colour,
                      float points = 1.0F);

}  // namespace tonvera::editor
