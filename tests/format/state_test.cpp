// The host's saved state through both standards' stream objects.
#include "tests/format/module_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tonvera::testing {
namespace {

const std::string DEFAULT_STATE =
    R"({"version":"0.2.5","params":{"bypass":false},)"
    R"("fields":{"mute-output":"true","send-level-db":"-6.0","ui-zoom":"1.0"}})";
const std::string CUSTOM_STATE =
    R"({"version":"0.2.5","params":{"bypass":true},)"
    R"("fields":{"mute-output":"false","send-level-db":"-12.5","ui-zoom":"1.75"}})";

using StateTest = ModuleTest;
INSTANTIATE_TEST_SUITE_P(Module, StateTest, ::testing::Values(Abi::Vst3, Abi::Clap), abi_name);

TEST_P(StateTest, FreshInstanceSavesTheDefaults) {
    const auto instance = create();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->save_state(), DEFAULT_STATE);
}

TEST_P(StateTest, RoundTripsThroughStreamsOfAnyStepSize) {
    for (const std::size_t chunk : {std::size_t{1}, STREAM_CHUNK, std::size_t{4096}}) {
        SCOPED_TRACE(chunk);
        const auto first = create();
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(first->load_state(CUSTOM_STATE, chunk));
        EXPECT_TRUE(first->bypass());
        const auto saved = first->save_state(chunk);
        ASSERT_EQ(saved, CUSTOM_STATE);

        const auto second = create();
        ASSERT_NE(second, nullptr);
        ASSERT_TRUE(second->load_state(*saved, chunk));
        EXPECT_TRUE(second->bypass());
        EXPECT_EQ(second->save_state(chunk), CUSTOM_STATE);
    }
}

TEST_P(StateTest, BadStatesApplyWhatReadsAndKeepTheRest) {
    struct Case {
        const char* name;
        std::string state;
        bool loads;
        std::string saved_after;
    };
    const Case cases[] = {
        {"not JSON", "Tonvera", false, DEFAULT_STATE},
        {"empty", "", false, DEFAULT_STATE},
        {"truncated", CUSTOM_STATE.substr(0, CUSTOM_STATE.size() - 20), false, DEFAULT_STATE},
        {"not an object", "[true]", false, DEFAULT_STATE},
        {"unknown keys",
         R"({"version":"0.2.5","extra":{"a":1},"params":{"bypass":true,"gain":false},)"
         R"("fields":{"colour":"\"red\"","ui-zoom":"2.0"}})",
         true,
         R"({"version":"0.2.5","params":{"bypass":true},)"
         R"("fields":{"mute-output":"true","send-level-db":"-6.0","ui-zoom":"2.0"}})"},
        {"wrong types",
         R"({"version":"0.2.5","params":{"bypass":"yes"},)"
         R"("fields":{"mute-output":false,"send-level-db":"-20.0"}})",
         false,
         R"({"version":"0.2.5","params":{"bypass":false},)"
         R"("fields":{"mute-output":"true","send-level-db":"-20.0","ui-zoom":"1.0"}})"},
        {"params not an object",
         R"({"version":"0.2.5","params":[true],"fields":{"ui-zoom":"1.5"}})", false,
         R"({"version":"0.2.5","params":{"bypass":false},)"
         R"("fields":{"mute-output":"true","send-level-db":"-6.0","ui-zoom":"1.5"}})"},
        {"repeated member",
         R"({"version":"0.2.5","params":{"bypass":true},"params":{"bypass":false},)"
         R"("fields":{}})",
         false, DEFAULT_STATE},
        {"version not a text", R"({"version":2,"params":{"bypass":true},"fields":{}})", false,
         R"({"version":"0.2.5","params":{"bypass":true},)"
         R"("fields":{"mute-output":"true","send-level-db":"-6.0","ui-zoom":"1.0"}})"},
        {"another release's state",
         R"({"version":"9.9.9","params":{"bypass":true},"fields":{"send-level-db":"3.0"}})",
         true,
         R"({"version":"0.2.5","params":{"bypass":true},)"
         R"("fields":{"mute-output":"true","send-level-db":"3.0","ui-zoom":"1.0"}})"},
        {"field values that do not read",
         R"({"version":"0.2.5","params":{"bypass":false},)"
         R"("fields":{"mute-output":"True","send-level-db":"null","ui-zoom":"1.5x"}})",
         true, DEFAULT_STATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto instance = create();
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->load_state(c.state), c.loads);
        EXPECT_EQ(instance->save_state(), c.saved_after);
    }
}

TEST_P(StateTest, StreamsThatMoveNothingOrTooMuchFail) {
    const auto instance = create();
    ASSERT_NE(instance, nullptr);
    // A stream that takes no bytes fails the save rather than being asked forever.
    EXPECT_EQ(instance->save_state(0), std::nullopt);
    EXPECT_FALSE(instance->load_state(CUSTOM_STATE, 0));
    // Far more than any state of ours: refused whole.
    EXPECT_FALSE(instance->load_state(std::string(1 << 20, ' ') + CUSTOM_STATE, 4096));
    EXPECT_EQ(instance->save_state(), DEFAULT_STATE);
}

TEST_P(StateTest, StateWorksBeforeInitialisation) {
    const auto instance = create(/*initialize=*/false);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->save_state(), DEFAULT_STATE);
    EXPECT_TRUE(instance->load_state(CUSTOM_STATE));
    EXPECT_EQ(instance->save_state(), CUSTOM_STATE);
}

}  // namespace
}  // namespace tonvera::testing
