/*
 * Checks the window's size and scale arithmetic: pixel_size scales a side by zoom and scale and
 * rounds it, window_pixels bounds that for a real window, scale_from_resources reads a scale out
 * of resource-database text, and the sanitize functions replace unusable zoom and scale values.
 */
#include "platform/window/common/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tonvera::window {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(WindowGeometry, PixelSizeRoundsHalfAwayAndSaturates) {
    struct Case {
        double zoom;
        double scale;
        PixelSize expected;
    };
    // Each side is the side times zoom times scale, e.g. 540 × 1.5 = 810; zero, negative and NaN
    // factors give 0, while window_pixels below turns the same zero zoom into one pixel instead of
    // falling back to a zoom of 1.
    const Case cases[] = {
        {1.0, 1.0, {520, 540}},
        {1.0, 1.5, {780, 810}},      // 144 dpi
        {1.75, 1.25, {1138, 1181}},  // 1137.5 up, 1181.25 down
        {2.0, 1.0, {1040, 1080}},
        {0.0, 1.0, {0, 0}},
        {-1.0, 1.0, {0, 0}},
        {NaN, 1.0, {0, 0}},
        {1.0e12, 1.0, {4294967295U, 4294967295U}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pixel_size(520.0, 540.0, c.zoom, c.scale), c.expected)
            << "zoom " << c.zoom << " scale " << c.scale;
    }
    // A window keeps at least one pixel and at most MAX_SIDE a side.
    EXPECT_EQ(window_pixels(520.0, 540.0, 0.0, 1.0), (PixelSize{1, 1}));
    EXPECT_EQ(window_pixels(520.0, 540.0, 1.0e12, 1.0), (PixelSize{MAX_SIDE, MAX_SIDE}));
    EXPECT_EQ(window_pixels(520.0, 540.0, 1.0, 1.5), (PixelSize{780, 810}));
}

TEST(WindowGeometry, ScaleFromResourceDatabase) {
    struct Case {
        const char* resources;
        double scale;
    };
    // The scale is the dpi over 96 (144 gives 1.5); blanks around key, colon and value and a
    // trailing carriage return are allowed, a value with trailing text or that is not positive and
    // finite is ignored without undoing an earlier valid entry, and only the exact key Xft.dpi
    // counts.
    const Case cases[] = {
        {"", 1.0},
        {"Xft.dpi:\t96\n", 1.0},
        {"Xft.dpi:\t144\n", 1.5},
        {"Xft.antialias:\t1\nXft.dpi:\t120\nXft.hinting:\t1\n", 1.25},
        {"  Xft.dpi :  192  \r\n", 2.0},
        {"Xft.dpi:\t120.0", 1.25},
        {"Xft.dpi:\t96\nXft.dpi:\t144\n", 1.5},  // the last entry wins, as in Xrm
        {"Xft.dpi:\t144\nXft.dpi:\tbig\n", 1.5},
        {"Xft.dpi:", 1.0},
        {"Xft.dpi:\tabc", 1.0},
        {"Xft.dpi:\t144dpi", 1.0},
        {"Xft.dpi:\t0", 1.0},
        {"Xft.dpi:\t-96", 1.0},
        {"Xft.dpi:\tnan", 1.0},
        {"Xft.dpi:\tinf", 1.0},
        {"Xft.dpix:\t200\n*dpi:\t200\n! Xft.dpi:\t200", 1.0},
        {"Xft.dpi:\t24", MIN_SCALE},
        {"Xft.dpi:\t9600", MAX_SCALE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scale_from_resources(c.resources), c.scale) << '"' << c.resources << '"';
    }
}

TEST(WindowGeometry, ZoomAndScaleAreSanitized) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, float> cases[] = {
        {1.0F, 1.0F}, {1.25F, 1.25F},        {2.0F, 2.0F},     {0.0F, 1.0F},       {-2.0F, 1.0F},
        {inf, 1.0F},  {std::nanf(""), 1.0F}, {0.1F, MIN_ZOOM}, {100.0F, MAX_ZOOM},
    };
    for (const auto& [zoom, expected] : cases) EXPECT_EQ(sanitize_zoom(zoom), expected) << zoom;

    // Non-positive, infinite and NaN values fall back to 1, while finite values out of range are
    // clamped to the nearest bound.
    const std::pair<double, double> scales[] = {
        {1.0, 1.0},       {1.5, 1.5},       {0.0, 1.0},
        {-1.0, 1.0},      {NaN, 1.0},       {std::numeric_limits<double>::infinity(), 1.0},
        {0.1, MIN_SCALE}, {9.0, MAX_SCALE},
    };
    for (const auto& [scale, expected] : scales) {
        EXPECT_EQ(sanitize_scale(scale), expected) << scale;
    }
}

}  // namespace
}  // namespace tonvera::window
