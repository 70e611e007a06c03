// The device label a link carries. A process of its own: it changes the environment, which
// no other thread may read meanwhile.
#include "plugin/account/account.hpp"

#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tonvera {
namespace {

// Stands for a value that is not valid Unicode on this system.
const char* const INVALID = "(invalid)";

// Sets name as the case says, while it lives.
class CaseEnv {
public:
    CaseEnv(const std::string& name, const char* value)
        : saved_(name, value != nullptr && value != INVALID ? std::optional<std::string>(value)
                                                            : std::nullopt) {
        if (value != INVALID) return;
#ifdef _WIN32
        // An unpaired surrogate: UTF-16 that no UTF-8 text stands for.
        const wchar_t bad[] = {L'B', L'A', L'D', static_cast<wchar_t>(0xD800), L'\0'};
        SetEnvironmentVariableW(platform::windows::to_utf16(name).c_str(), bad);
#else
        setenv(name.c_str(), "BAD\xff", 1);
#endif
    }

private:
    testing::ScopedEnv saved_;
};

TEST(AccountDeviceLabel, ComputerNameThenHostNameThenFallback) {
    const struct {
        const char* computer;  // nullptr: unset
        const char* host;
        const char* expected;
    } cases[] = {
        {"STUDIO-PC", "studio.local", "STUDIO-PC"}, {"B\xc3\xbchne", nullptr, "B\xc3\xbchne"},
        {nullptr, "studio.local", "studio.local"},  {INVALID, "studio.local", "studio.local"},
        {INVALID, INVALID, "Tonvera plugin"},       {nullptr, nullptr, "Tonvera plugin"},
    };
    for (const auto& c : cases) {
        const CaseEnv computer("COMPUTERNAME", c.computer);
        const CaseEnv host("HOSTNAME", c.host);
        EXPECT_EQ(account::device_label(), c.expected);
    }
    EXPECT_EQ(DEVICE_LABEL_FALLBACK.size(), 14u);
}

}  // namespace
}  // namespace tonvera
