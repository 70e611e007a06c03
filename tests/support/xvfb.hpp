// A private X server for window tests: Xvfb on a free display, started before the first test
// of the program and stopped after the last, with DISPLAY pointing at it and Mesa's software
// renderer chosen for OpenGL. Register it from the test file:
//   const auto* const xvfb =
//       ::testing::AddGlobalTestEnvironment(new tonvera::testing::XvfbEnvironment);
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

struct _XDisplay;

#include <optional>
#include <string>

namespace tonvera::testing {

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    pid_t pid_ = -1;
    _XDisplay* gl_keeper_ = nullptr;  // see SetUp
};

// Sets the root window's resource database (RESOURCE_MANAGER) to "Xft.dpi:\t<dpi>", or
// removes it for none, as a desktop's settings daemon does.
void set_xft_dpi(std::optional<double> dpi);

}  // namespace tonvera::testing
