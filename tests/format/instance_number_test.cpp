// Instance numbers of a process: its own executable, so that the module's first instance is
// this test's first.
#include "tests/format/module_fixture.hpp"
#include "tests/format/probe_journal.hpp"

#include <gtest/gtest.h>

namespace tonvera::testing {
namespace {

std::uint32_t constructed_instance(Probe& probe) {
    for (const JournalLine& line : probe.take_journal()) {
        if (line.hook == "constructed") return line.instance;
    }
    ADD_FAILURE() << "no instance was constructed";
    return 0;
}

TEST(InstanceNumbers, CountFromOneAcrossBothStandardsAndAreNeverReused) {
    Probe probe;
    auto first = create_instance(probe.host(), Abi::Vst3);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(constructed_instance(probe), 1u);
    auto second = create_instance(probe.host(), Abi::Clap);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(constructed_instance(probe), 2u);
    first.reset();
    probe.take_journal();
    auto third = create_instance(probe.host(), Abi::Clap);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(constructed_instance(probe), 3u);
}

}  // namespace
}  // namespace tonvera::testing
