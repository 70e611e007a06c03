// The order in which the format layer calls the plug-in's hooks, seen through the probe
// module's journal.
#include "tests/format/module_fixture.hpp"
#include "tests/format/probe_journal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tonvera::testing {
namespace {

using Hooks = std::vector<std::string>;

// Parameterised over both plug-in standards, so every TEST_P here runs once for VST3 and once for
// CLAP, and abi_name gives each run a readable suffix.
class HookOrderTest : public ::testing::TestWithParam<Abi> {
protected:
    // Draining the journal before each test drops whatever earlier activity recorded, so the first
    // take_hooks in a test sees only that test's calls.
    void SetUp() override { probe_.take_journal(); }

    Probe probe_;
};
INSTANTIATE_TEST_SUITE_P(Probe, HookOrderTest, ::testing::Values(Abi::Vst3, Abi::Clap), abi_name);

TEST_P(HookOrderTest, LifecycleCallsTheHooksInOrder) {
    auto instance = create_instance(probe_.host(), GetParam());
    ASSERT_NE(instance, nullptr);
    // Creating an instance fires these three hooks in this order before any activation.
    EXPECT_EQ(probe_.take_hooks(), (Hooks{"constructed", "params", "editor"}));

    // Before activation the host's audio passes through without reaching the plug-in.
    Block block = Block::make(2, 64, true);
    ASSERT_TRUE(instance->process(block));
    EXPECT_EQ(probe_.take_hooks(), Hooks{});

    ASSERT_TRUE(instance->activate(44100.0, 64));
    ASSERT_TRUE(instance->process(block));
    // The journal records this 32-frame block as "process 2x32", so each process line has the form
    // channels x frames.
    Block separate = Block::make(2, 32, false);
    ASSERT_TRUE(instance->process(separate));
    // Deactivation leaves no journal line of its own; only the second activation shows, as another
    // initialize with the new rate.
    instance->deactivate();
    ASSERT_TRUE(instance->activate(48000.0, 64));
    EXPECT_EQ(probe_.take_hooks(),
              (Hooks{"initialize 44100", "process 2x64", "process 2x32", "initialize 48000"}));

    // State goes through the parameter object, not through new hooks.
    ASSERT_TRUE(instance->save_state().has_value());
    EXPECT_EQ(probe_.take_hooks(), Hooks{});

    // The plug-in object goes first; the editor it handed out outlives it.
    instance.reset();
    // The full journal is taken here instead of only the hook names, because the instance field of
    // each line is compared below.
    const auto journal = probe_.take_journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].hook, "destroyed");
    EXPECT_EQ(journal[1].hook, "editor released");
    // Both teardown lines must come from the same instance, so the editor released is the one this
    // plug-in created.
    EXPECT_EQ(journal[0].instance, journal[1].instance);
}

TEST_P(HookOrderTest, DestroyingAnActiveInstanceTearsItDown) {
    auto instance = create_instance(probe_.host(), GetParam());
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(instance->activate(48000.0, 64));
    Block block = Block::make(2, 64, true);
    ASSERT_TRUE(instance->process(block));
    // Clears the initialize and process lines so only the teardown remains to be checked.
    probe_.take_journal();
    // The instance is still active and is never deactivated, yet teardown fires the same two hooks
    // in the same order as a normal reset.
    instance->destroy_abruptly();
    EXPECT_EQ(probe_.take_hooks(), (Hooks{"destroyed", "editor released"}));
}

TEST(Vst3HookOrder, RefusedCreateRequestsBuildNothing) {
    Probe probe;
    const auto factory = probe.host().vst3().factory();
    ASSERT_NE(factory, nullptr);
    v3_class_info info{};
    ASSERT_EQ(factory->class_info(0, info), V3_OK);
    v3_tuid other_class;
    std::copy(std::begin(info.class_id), std::end(info.class_id), other_class);
    // Flipping one bit gives an id one bit away from the real class, which the factory must treat
    // as unknown.
    other_class[15] ^= 1;
    probe.take_journal();

    // The output is preset to a non-null sentinel, so the check after the call shows that a
    // refused request writes nullptr rather than leaving it untouched.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->create_raw(other_class, v3_component_iid, &out), V3_INVALID_ARG);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->create_raw(nullptr, v3_component_iid, &out), V3_INVALID_ARG);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->create_raw(info.class_id, v3_component_iid, nullptr), V3_INVALID_ARG);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->create_raw(info.class_id, v3_plugin_factory_iid, &out), V3_NO_INTERFACE);
    EXPECT_EQ(out, nullptr);
    // None of the refused requests constructed an instance, because the journal stays empty.
    EXPECT_EQ(probe.take_journal(), std::vector<JournalLine>{});

    // Any interface the instance offers may be the first one asked for.
    for (const auto* iid : {v3_audio_processor_iid, v3_edit_controller_iid}) {
        ASSERT_EQ(factory->create_raw(info.class_id, iid, &out), V3_OK);
        ASSERT_NE(out, nullptr);
        // A result of 0 shows the created object held exactly one reference, so this unref
        // destroys it and produces the destroyed and editor released lines.
        EXPECT_EQ(v3_cpp_obj_unref(static_cast<v3_funknown**>(out)), 0u);
    }
    // Two full create and destroy cycles, one for each interface requested first.
    EXPECT_EQ(probe.take_hooks(),
              (Hooks{"constructed", "params", "editor", "destroyed", "editor released",
                     "constructed", "params", "editor", "destroyed", "editor released"}));
}

TEST(Vst3HookOrder, ParameterOnlyProcessCallsSkipThePlugin) {
    Probe probe;
    const auto instance = probe.host().vst3().create();
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(instance->activate(48000.0, 64));
    probe.take_journal();
    instance->queue_bypass(true);
    // A block with zero frames carries only the queued parameter change.
    Block empty = Block::make(2, 0, true);
    ASSERT_TRUE(instance->process(empty));
    // The bypass change is applied by the process call even though no plug-in hook runs.
    EXPECT_TRUE(instance->bypass());
    EXPECT_EQ(probe.take_hooks(), Hooks{});
}

}  // namespace
}  // namespace tonvera::testing
