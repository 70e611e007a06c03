// The host's saved state through both standards' stream objects.
#include "tests/format/module_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tonvera::testing {
namespace {

// Tests saving and loading the plug-in's state through the VST3 and CLAP stream objects, run for
// both standards through the shared module fixture, plus one VST3-only test of the edit
// controller. Each test makes a fresh instance, loads JSON text through a host stream of a given
// step size, and compares the next save with the expected text exactly, so key order and the
// spelling of numbers are checked too. The bypass parameter the host reads must match the "bypass"
// entry of that saved text.
const std::string DEFAULT_STATE =
    R"({"version":"0.2.5","params":{"bypass":false},)"
    R"("fields":{"mute-output":"true","send-level-db":"-6.0","ui-zoom":"1.0"}})";
// Every parameter and field differs from DEFAULT_STATE, so a save shows at once whether a load
// took effect.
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
    // One byte per stream call, the fixture's step, and a step larger than either state here, so
    // the whole text moves at once.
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
        // A second instance rebuilt from the first one's save alone must save the same text.
        ASSERT_TRUE(second->load_state(*saved, chunk));
        EXPECT_TRUE(second->bypass());
        EXPECT_EQ(second->save_state(chunk), CUSTOM_STATE);
    }
}

// Each state is loaded over CUSTOM_STATE. A refused one leaves the next save as it was: a
// host told "failed" keeps its own idea of the plug-in's state.
TEST_P(StateTest, AStateLoadsWholeOrChangesNothing) {
    // CUSTOM_STATE's fields up to ui-zoom, so an expected save that changes only the zoom is this
    // prefix plus the new value.
    const std::string fields_only = R"("fields":{"mute-output":"false","send-level-db":"-12.5",)";
    struct Case {
        const char* name;
        std::string state;
        bool loads;
        // Unused when the load is refused; the expected save is then CUSTOM_STATE.
        std::string saved_after;  // when it loads
    };
    // Refused: malformed JSON, wrong types, and any key repeated at any level. Loaded: unknown
    // keys and another version's state are accepted and the save writes the version as "0.2.5"; a
    // missing params or fields object keeps the current values; a field whose text does not read
    // keeps its old value; numbers are saved in a normalised spelling, "-1E-07" as "-1e-7".
    const Case cases[] = {
        // Refused.
        {"not JSON", "Tonvera", false, ""},
        {"empty", "", false, ""},
        {"truncated", DEFAULT_STATE.substr(0, DEFAULT_STATE.size() - 20), false, ""},
        {"not an object", "[true]", false, ""},
        {"text after the object", DEFAULT_STATE + " {}", false, ""},
        {"version missing", R"({"params":{"bypass":false},"fields":{"ui-zoom":"2.0"}})", false, ""},
        {"version not a text", R"({"version":2,"params":{"bypass":false},"fields":{}})", false, ""},
        {"a parameter of the wrong type",
         R"({"version":"0.2.5","params":{"bypass":"no"},"fields":{"ui-zoom":"2.0"}})", false, ""},
        {"params not an object",
         R"({"version":"0.2.5","params":[false],"fields":{"ui-zoom":"2.0"}})", false, ""},
        {"fields not an object",
         R"({"version":"0.2.5","params":{"bypass":false},"fields":["ui-zoom","2.0"]})", false, ""},
        {"a field value that is not a text",
         R"({"version":"0.2.5","params":{"bypass":false},)"
         R"("fields":{"mute-output":true,"ui-zoom":"2.0"}})",
         false, ""},
        {"a field value of null",
         R"({"version":"0.2.5","params":{"bypass":false},"fields":{"ui-zoom":null}})", false, ""},
        {"params twice (the later one would win)",
         R"({"version":"0.2.5","params":{"bypass":true},"params":{"bypass":false},)"
         R"("fields":{}})",
         false, ""},
        {"version twice", R"({"version":"0.2.5","version":"0.2.5","params":{"bypass":false}})",
         false, ""},
        {"fields twice", R"({"version":"0.2.5","fields":{},"fields":{"ui-zoom":"2.0"}})", false,
         ""},
        {"a parameter twice",
         R"({"version":"0.2.5","params":{"bypass":false,"bypass":false},"fields":{}})", false, ""},
        {"a field twice",
         R"({"version":"0.2.5","params":{},"fields":{"ui-zoom":"2.0","ui-zoom":"2.0"}})", false,
         ""},
        // Loaded.
        {"unknown keys",
         R"({"version":"0.2.5","extra":{"a":1},"params":{"bypass":false,"gain":0.5},)"
         R"("fields":{"colour":"\"red\"","ui-zoom":"2.0"}})",
         true,
         R"({"version":"0.2.5","params":{"bypass":false},)" + fields_only + R"("ui-zoom":"2.0"}})"},
        {"another release's state",
         R"({"version":"9.9.9","params":{"bypass":false},"fields":{"send-level-db":"3.0"}})", true,
         R"({"version":"0.2.5","params":{"bypass":false},)"
         R"("fields":{"mute-output":"false","send-level-db":"3.0","ui-zoom":"1.75"}})"},
        {"field values that do not read are skipped",
         R"({"version":"0.2.5","params":{"bypass":false},)"
         R"("fields":{"mute-output":"True","send-level-db":"null","ui-zoom":"1.5x"}})",
         true,
         R"({"version":"0.2.5","params":{"bypass":false},)" + fields_only +
             R"("ui-zoom":"1.75"}})"},
        {"only a version", R"({"version":"0.2.5"})", true, CUSTOM_STATE},
        {"fields alone", R"({"version":"0.2.5","fields":{"ui-zoom":"3.0"}})", true,
         R"({"version":"0.2.5","params":{"bypass":true},)" + fields_only + R"("ui-zoom":"3.0"}})"},
        {"numbers with exponents",
         R"({"version":"0.2.5","fields":{"send-level-db":"-1E-07","ui-zoom":"1e+16"}})", true,
         R"({"version":"0.2.5","params":{"bypass":true},)"
         R"("fields":{"mute-output":"false","send-level-db":"-1e-7","ui-zoom":"1e16"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto instance = create();
        ASSERT_NE(instance, nullptr);
        // Starting from CUSTOM_STATE rather than the defaults lets an unchanged save after a
        // refusal be told apart from a reset.
        ASSERT_TRUE(instance->load_state(CUSTOM_STATE));
        EXPECT_EQ(instance->load_state(c.state), c.loads);
        EXPECT_EQ(instance->save_state(), c.loads ? c.saved_after : CUSTOM_STATE);
        // The host reads the parameter the state set, or the one it had.
        EXPECT_EQ(
            instance->bypass(),
            (c.loads ? c.saved_after : CUSTOM_STATE).find(R"("bypass":true)") != std::string::npos);
        // Only the VST3 instance converts here; for CLAP the pointer is null and this check is
        // skipped.
        if (auto* vst3 = dynamic_cast<Vst3Instance*>(instance.get())) {
            // The edit controller, handed the same state, answers as the component did.
            EXPECT_EQ(vst3->last_component_state_result(), c.loads ? V3_OK : V3_FALSE);
        }
    }
}

TEST_P(StateTest, ManyUnknownFieldsLoadWithOneDiagnosticLine) {
    std::string state = R"({"version":"0.2.5","params":{"bypass":true},"fields":{)";
    constexpr int UNKNOWN = 50000;
    // Names k100000 to k149999 all have the same length; each entry adds 14 bytes, about 700,000
    // in all, so a state this large still loads.
    for (int i = 0; i < UNKNOWN; ++i) state += "\"k" + std::to_string(100000 + i) + "\":\"1\",";
    state += R"("ui-zoom":"1.5"}})";
    const auto instance = create();
    ASSERT_NE(instance, nullptr);
    ::testing::internal::CaptureStderr();
    const bool loaded = instance->load_state(state, 4096);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded);
    // Fifty thousand unknown names give one summary line with the count and the first name, not
    // one line each.
    EXPECT_EQ(diagnostics,
              "[Tonvera] Unknown serialized field names ignored: 50000 "
              "(the first: \"k100000\")\n");
    // The fresh instance keeps its defaults for the fields the state leaves out.
    EXPECT_EQ(instance->save_state(),
              R"({"version":"0.2.5","params":{"bypass":true},)"
              R"("fields":{"mute-output":"true","send-level-db":"-6.0","ui-zoom":"1.5"}})");
}

TEST_P(StateTest, StreamsThatMoveNothingOrTooMuchFail) {
    const auto instance = create();
    ASSERT_NE(instance, nullptr);
    // A stream that takes no bytes fails the save rather than being asked forever.
    EXPECT_EQ(instance->save_state(0), std::nullopt);
    EXPECT_FALSE(instance->load_state(CUSTOM_STATE, 0));
    // Far more than any state of ours: refused whole.
    EXPECT_FALSE(instance->load_state(std::string(1 << 20, ' ') + CUSTOM_STATE, 4096));
    // Nothing of the refused load was applied.
    EXPECT_EQ(instance->save_state(), DEFAULT_STATE);
}

// Hosts also hand the edit controller what the component's getState gave, to bring a
// controller of its own up to date. The controller is the component: it reads and judges the
// state, and applies nothing from a controller call.
TEST(Vst3ComponentState, TheControllerJudgesTheComponentsStateAndChangesNothing) {
    auto host = TestHost::load(TONVERA_MODULE_PATH);
    ASSERT_TRUE(host.has_value()) << (host ? "" : host.error());
    const auto vst3 = (*host)->vst3().create();
    ASSERT_NE(vst3, nullptr);
    Instance* instance = vst3.get();
    ASSERT_TRUE(instance->load_state(CUSTOM_STATE));
    const auto saved = instance->save_state();
    ASSERT_EQ(saved, CUSTOM_STATE);
    EXPECT_EQ(vst3->give_controller_component_state(*saved), V3_OK);
    // Even a state that differs from the component's current one is only judged, with a one-byte
    // step.
    EXPECT_EQ(vst3->give_controller_component_state(DEFAULT_STATE, 1), V3_OK);
    // No version, so the controller refuses it as a load would.
    EXPECT_EQ(vst3->give_controller_component_state(R"({"params":{}})"), V3_FALSE);
    EXPECT_EQ(vst3->give_controller_component_state(std::string(1 << 20, ' ') + "{}", 4096),
              V3_FALSE);
    // After every controller call, including the accepted DEFAULT_STATE, the component still holds
    // CUSTOM_STATE.
    EXPECT_EQ(instance->save_state(), CUSTOM_STATE);
    EXPECT_TRUE(instance->bypass());
}

TEST_P(StateTest, StateWorksBeforeInitialisation) {
    // Skips initialisation; saving and loading must work without it.
    const auto instance = create(/*initialize=*/false);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->save_state(), DEFAULT_STATE);
    EXPECT_TRUE(instance->load_state(CUSTOM_STATE));
    EXPECT_EQ(instance->save_state(), CUSTOM_STATE);
}

}  // namespace
}  // namespace tonvera::testing
