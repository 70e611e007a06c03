// The log file of the built module: an executable of its own, so that the module's
// process-wide log is first set up here, below a home folder of the test's own.
#include "platform/known_folder.hpp"
#include "platform/system.hpp"
#include "tests/format/module_fixture.hpp"
#include "tests/support/log_lines.hpp"
#include "tests/support/temp_home.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace tonvera::testing {
namespace {

// Instances set the log up but write nothing, so not even its folder appears. The first line
// that one logs (here: the link of an account file made for another service, which the
// constructor drops) lands in the test's home after the start line, rotating a full log
// first.
TEST(ModuleLog, StaysUnwrittenUntilALineThenStartsAndRotatesBelowHome) {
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
    EXPECT_TRUE(home.untouched());

    const std::filesystem::path logs = *known_folder::local_app_data() / "Tonvera" / "logs";
    const std::string full(1048576 - 40, 'x');  // the start line alone takes it past 1 MiB
    place_file(logs / "tonvera.log", full);
    place_file(logs / "tonvera.1.log", "an older predecessor\n");
    place_file(*known_folder::roaming_app_data() / "Tonvera" / "account.json",
               R"({"api_url": "https://old.example/", "token": "tok", "username": "hal"})");
    ASSERT_NE(create_instance(**host, Abi::Clap), nullptr);

    EXPECT_EQ(read_file(logs / "tonvera.1.log"), full);
    const auto lines = lines_of(read_file(logs / "tonvera.log"));
    ASSERT_EQ(lines.size(), 2u) << read_file(logs / "tonvera.log");
    // "Tonvera 0.2.5 (<40 lower-case hexadecimal digits>) started, process <this process>"
    const std::string start = message_of(lines[0], "INFO");
    const std::string prefix = "Tonvera 0.2.5 (";
    const std::string suffix = ") started, process " + std::to_string(platform::process_id());
    ASSERT_EQ(start.size(), prefix.size() + 40 + suffix.size()) << lines[0];
    const std::string commit = start.substr(prefix.size(), 40);
    EXPECT_TRUE(std::all_of(commit.begin(), commit.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    })) << commit;
    EXPECT_EQ(start, prefix + commit + suffix);
    EXPECT_TRUE(message_of(lines[1], "INFO")
                    .starts_with("Dropped the link to https://old.example/: this build talks to "))
        << lines[1];
}

}  // namespace
}  // namespace tonvera::testing
