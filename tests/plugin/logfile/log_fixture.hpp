// Every log test starts from a process with no log set up, in a folder of its own.
#pragma once

#include "plugin/logfile/detail.hpp"
#include "plugin/logfile/logfile.hpp"
#include "tests/support/log_lines.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tonvera::testing {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { logfile::detail::reset_for_tests(); }
    void TearDown() override { logfile::detail::reset_for_tests(); }

    std::filesystem::path current() const { return dir / "tonvera.log"; }
    std::filesystem::path previous() const { return dir / "tonvera.1.log"; }

    TempDir tmp;
    std::filesystem::path dir = tmp / "Tonvera" / "logs";
};

}  // namespace tonvera::testing
