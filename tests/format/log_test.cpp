// The log file of the built module: an executable of its own, so that the module's
// process-wide log is first set up here, below a home folder of the test's own.
#include "tests/format/module_fixture.hpp"
#include "tests/support/temp_home.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tonvera::testing {
namespace {

// Instances set the log up but write nothing, so not even its folder appears; the first
// line logged (the start line ahead of it) is the in-process tests' concern.
TEST(ModuleLog, InstancesWriteNothingWhileNothingIsLogged) {
    const TempHome home;
    auto host = TestHost::load(TONVERA_MODULE_PATH);
    ASSERT_TRUE(host.has_value()) << host.error();
    for (const Abi abi : {Abi::Vst3, Abi::Clap}) {
        const auto instance = create_instance(**host, abi);
        ASSERT_NE(instance, nullptr);
        ASSERT_TRUE(instance->activate(48000.0, 256));
        Block block = Block::make(2, 256, true);
        ASSERT_TRUE(instance->process(block));
    }
    EXPECT_TRUE(std::filesystem::is_empty(home.home().parent_path()));
}

}  // namespace
}  // namespace tonvera::testing
