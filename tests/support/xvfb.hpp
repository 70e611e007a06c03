// A private X server for window tests: Xvfb on a free display, started before the first test
// of the program and stopped after the last, with DISPLAY pointing at it and Mesa's software
// renderer chosen for OpenGL. Register it from the test file:
//   const auto* const xvfb =
//       ::testing::AddGlobalTestEnvironment(new tonvera::testing::XvfbEnvironment);
#pragma once

#include "tests/support/rgb.hpp"

#include <gtest/gtest.h>

#include <sys/types.h>

struct _XDisplay;

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tonvera::testing {

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    pid_t pid_ = -1;
    _XDisplay* gl_keeper_ = nullptr;  // see SetUp
};

// Reads of the server's windows (X window ids): a window's first child (0 for none), its
// size, and one of its pixels ({999, 999, 999} when it cannot be read or lies outside).
unsigned long first_child(_XDisplay* display, unsigned long parent);
std::pair<std::uint32_t, std::uint32_t> window_size(_XDisplay* display, unsigned long window);
Rgb read_pixel(_XDisplay* display, unsigned long window, int x, int y);
// The pixels of a rectangle, row by row (empty when it cannot be read or is not wholly inside
// the window).
std::vector<Rgb> read_pixels(_XDisplay* display, unsigned long window, int x, int y, int width,
                             int height);

// Sets the root window's resource database (RESOURCE_MANAGER) to "Xft.dpi:\t<dpi>", or
// removes it for none, as a desktop's settings daemon does.
void set_xft_dpi(std::optional<double> dpi);

}  // namespace tonvera::testing
