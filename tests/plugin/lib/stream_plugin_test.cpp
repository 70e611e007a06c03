#include "plugin/lib/stream_plugin.hpp"

#include "platform/known_folder.hpp"
#include "platform/system.hpp"
#include "plugin/logfile/detail.hpp"
#include "plugin/logfile/logfile.hpp"
#include "plugin/resample/polyphase.hpp"
#include "plugin/resample/resampler.hpp"
#include "tests/support/temp_home.hpp"
#include "tonvera/build_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace tonvera {
namespace {

TEST(StreamPlugin, HandsOutItsEditorOnce) {
    StreamPlugin plugin;
    EXPECT_NE(plugin.editor(), nullptr);
    EXPECT_EQ(plugin.editor(), nullptr);
}

TEST(StreamPlugin, TheEditorKeepsTheParametersAfterTheTeardown) {
    auto plugin = std::make_unique<StreamPlugin>();
    const std::weak_ptr<FormatParams> params = plugin->params();
    auto editor = plugin->editor();
    plugin.reset();
    EXPECT_FALSE(params.expired());
    editor.reset();
    EXPECT_TRUE(params.expired());
}

TEST(StreamPlugin, WithoutAnEditorTheTeardownReleasesTheParameters) {
    auto plugin = std::make_unique<StreamPlugin>();
    const std::weak_ptr<FormatParams> params = plugin->params();
    plugin.reset();
    EXPECT_TRUE(params.expired());
}

// The converter's tables for the host's rate are designed when the host sets the rate up, so
// the converter the stream makes for it later finds them ready.
TEST(StreamPlugin, InitializeDesignsTheConverterBeforeTheStreamNeedsIt) {
    // A rate that nothing else in this process converts from.
    constexpr std::uint32_t RATE = 47999;
    StreamPlugin plugin;
    const std::uint64_t before = resample::PolyphaseStage::tables_designed();
    plugin.initialize(static_cast<float>(RATE));
    const std::uint64_t designed = resample::PolyphaseStage::tables_designed();
    EXPECT_GT(designed, before);
    ASSERT_TRUE(Resampler::create(RATE));
    EXPECT_EQ(resample::PolyphaseStage::tables_designed(), designed);
}

TEST(StreamPlugin, InstanceNumbersFollowEachOther) {
    const StreamPlugin first;
    const StreamPlugin second;
    EXPECT_EQ(second.instance_number(), first.instance_number() + 1);
}

// The constructor sets the process's log up in the user's folder but writes nothing; the
// first line logged later comes after the start line with the build and the process.
TEST(StreamPlugin, SetsUpTheLogWithoutWritingIt) {
    const testing::TempHome home;
    logfile::detail::reset_for_tests();
    const std::filesystem::path log =
        *known_folder::local_app_data() / "Tonvera" / "logs" / "tonvera.log";
    {
        const StreamPlugin plugin;
        EXPECT_EQ(logfile::read_tail(logfile::LOG_TAIL_BYTES), "");
        EXPECT_FALSE(std::filesystem::exists(log.parent_path()));
    }
    logfile::log("INFO", "Connect");
    logfile::detail::reset_for_tests();

    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    const std::string_view commit = build::BUILD_COMMIT;
    EXPECT_EQ(commit.size(), 40u);
    EXPECT_TRUE(std::all_of(commit.begin(), commit.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    }));
    std::ostringstream start;
    start << " INFO  Tonvera 0.2.5 (" << commit << ") started, process " << platform::process_id();
    EXPECT_TRUE(lines[0].ends_with(start.str())) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" INFO  Connect")) << lines[1];
}

}  // namespace
}  // namespace tonvera
