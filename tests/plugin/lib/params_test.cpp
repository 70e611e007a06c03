/*
 * Checks PluginParams. Bypass is the only host parameter, while mute, send level and zoom are
 * saved as a map of names to text values. The tests cover the defaults and their saved form, the
 * shortest exact text for numbers and null for non-finite ones, which single entries a restore
 * accepts, and a single standard error line for unknown keys, which are otherwise ignored.
 */
#include "plugin/lib/params.hpp"

#include "util/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tonvera {
namespace {

TEST(PluginParams, DefaultsAndTheirSavedForm) {
    PluginParams params;
    EXPECT_FALSE(params.bypass.value());
    EXPECT_TRUE(params.mute_output->load());
    EXPECT_EQ(params.send_level_db->load(), -6.0f);
    EXPECT_EQ(params.ui_zoom.load(), 1.0f);
    // Bypass belongs to the host, so it has no entry among the saved fields.
    EXPECT_EQ(
        params.serialize_fields(),
        (SerializedFields{{"mute-output", "true"}, {"send-level-db", "-6.0"}, {"ui-zoom", "1.0"}}));
}

TEST(PluginParams, OnlyBypassIsAHostParameter) {
    PluginParams params;
    const auto map = params.param_map();
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map[0].id, "bypass");
    EXPECT_EQ(map[0].param, &params.bypass);
    EXPECT_EQ(map[0].group, "");
    EXPECT_EQ(params.bypass.name(), "Bypass");
    EXPECT_TRUE(params.bypass.is_bypass());
    EXPECT_FALSE(params.bypass.default_value());
}

TEST(PluginParams, SavedNumbersAreTheShortestExactText) {
    struct Case {
        float level;
        const char* text;
    };
    // Whole numbers keep a ".0" and very small or large ones use an exponent. Any text must read
    // back to the same float, and NaN or an infinity becomes "null".
    for (const Case c :
         {Case{0.1f, "0.1"}, Case{-30.0f, "-30.0"}, Case{25.0f, "25.0"}, Case{-12.345f, "-12.345"},
          Case{1e-7f, "1e-7"}, Case{1e16f, "1e16"}, Case{3.4028235e38f, "3.4028235e38"},
          Case{std::numeric_limits<float>::quiet_NaN(), "null"},
          Case{-std::numeric_limits<float>::infinity(), "null"}}) {
        PluginParams params;
        params.send_level_db->store(c.level);
        params.ui_zoom.store(c.level);
        params.mute_output->store(false);
        const SerializedFields fields = params.serialize_fields();
        EXPECT_EQ(fields.at("send-level-db"), c.text);
        EXPECT_EQ(fields.at("ui-zoom"), c.text);
        EXPECT_EQ(fields.at("mute-output"), "false");
    }
}

TEST(PluginParams, RestoresEachEntryThatReads) {
    struct Case {
        const char* key;
        const char* value;
        bool mute;
        float level;
        float zoom;
    };
    // Starting from mute off, -3 dB and zoom 1.25: what each single entry leaves behind.
    const Case cases[] = {
        {"mute-output", " true\n", true, -3.0f, 1.25f},
        {"mute-output", "\t\r\nfalse ", false, -3.0f, 1.25f},
        {"mute-output", "True", false, -3.0f, 1.25f},
        {"mute-output", "1", false, -3.0f, 1.25f},
        {"mute-output", "truex", false, -3.0f, 1.25f},
        {"mute-output", "true false", false, -3.0f, 1.25f},
        {"mute-output", "\"true\"", false, -3.0f, 1.25f},
        {"mute-output", "\xEF\xBB\xBFtrue", false, -3.0f, 1.25f},
        {"send-level-db", "25", false, 25.0f, 1.25f},
        {"send-level-db", " -12.5 ", false, -12.5f, 1.25f},
        {"send-level-db", "0.1", false, 0.1f, 1.25f},
        {"send-level-db", "null", false, -3.0f, 1.25f},
        {"send-level-db", "abc", false, -3.0f, 1.25f},
        {"send-level-db", "", false, -3.0f, 1.25f},
        {"send-level-db", "-6.0 dB", false, -3.0f, 1.25f},
        {"ui-zoom", "1.75", false, -3.0f, 1.75f},
        {"ui-zoom", "2", false, -3.0f, 2.0f},
        {"ui-zoom", "[1.5]", false, -3.0f, 1.25f},
        {"ui-zoom", "true", false, -3.0f, 1.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " = \"" << c.value << "\"");
        PluginParams params;
        params.mute_output->store(false);
        params.send_level_db->store(-3.0f);
        params.ui_zoom.store(1.25f);
        params.deserialize_fields({{c.key, c.value}});
        EXPECT_EQ(params.mute_output->load(), c.mute);
        EXPECT_EQ(params.send_level_db->load(), c.level);
        EXPECT_EQ(params.ui_zoom.load(), c.zoom);
    }
}

TEST(PluginParams, UnknownKeysAreCountedInOneLineOnStandardErrorAndSkipped) {
    PluginParams params;
    SerializedFields fields = {{"mute-output", "false"}, {"ui-zoom", "0.5"}};
    // A thousand unknown keys are reported as one count and one name rather than a line each.
    for (int i = 0; i < 1000; ++i) fields.emplace(util::format("colour-{}", 1000 + i), "\"red\"");
    testing::internal::CaptureStderr();
    params.deserialize_fields(fields);
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        diagnostics,
        "[Tonvera] Unknown serialized field names ignored: 1000 (the first: \"colour-1000\")\n");
    // Known keys in the same call are still applied, and a level missing from the fields keeps its
    // default of -6.
    EXPECT_FALSE(params.mute_output->load());
    EXPECT_EQ(params.ui_zoom.load(), 0.5f);
    EXPECT_EQ(params.send_level_db->load(), -6.0f);

    // Known keys only: not a word.
    testing::internal::CaptureStderr();
    // Known keys alone write nothing to standard error.
    params.deserialize_fields({{"ui-zoom", "0.75"}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PluginParams, ANonFiniteLevelSavesAsNullWhichARestoreSkips) {
    PluginParams saved;
    saved.send_level_db->store(std::numeric_limits<float>::quiet_NaN());
    PluginParams restored;
    restored.send_level_db->store(-3.0f);
    // The saved fields hold "null" for the level, so the restore keeps -3. The saved mute entry,
    // true, still applies.
    restored.deserialize_fields(saved.serialize_fields());
    EXPECT_EQ(restored.send_level_db->load(), -3.0f);
    EXPECT_TRUE(restored.mute_output->load());
}

}  // namespace
}  // namespace tonvera
