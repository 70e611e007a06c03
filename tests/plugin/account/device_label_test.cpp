// The device label a link carries. A process of its own: it changes the environment, which
// no other thread may read meanwhile.
#include "plugin/account/account.hpp"

#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tonvera {
namespace {

TEST(AccountDeviceLabel, ComputerNameThenHostNameThenFallback) {
    const struct {
        const char* computer;  // nullptr: unset
        const char* host;
        const char* expected;
    } cases[] = {
        {"STUDIO-PC", "studio.local", "STUDIO-PC"}, {"B\xc3\xbchne", nullptr, "B\xc3\xbchne"},
        {nullptr, "studio.local", "studio.local"},  {"BAD\xff", "studio.local", "studio.local"},
        {"BAD\xff", "bad\xc3", "Tonvera plugin"},   {nullptr, nullptr, "Tonvera plugin"},
    };
    for (const auto& c : cases) {
        const auto value = [](const char* text) {
            return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
        };
        const testing::ScopedEnv computer("COMPUTERNAME", value(c.computer));
        const testing::ScopedEnv host("HOSTNAME", value(c.host));
        EXPECT_EQ(account::device_label(), c.expected);
    }
    EXPECT_EQ(DEVICE_LABEL_FALLBACK.size(), 14u);
}

}  // namespace
}  // namespace tonvera
