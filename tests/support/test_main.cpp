// Common main of every test executable.
#include "tests/support/exit_report.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace {

// Every test process gets a home folder of its own, so nothing a test builds (log files,
// account files, keys) ever lands in the real user's folders. Removed when the process ends.
// Windows takes its known folders from the user's profile, not from the environment: the
// Windows tests run in a Wine prefix of their build's own (scripts/test-windows).
std::optional<std::string> private_home() {
#ifdef _WIN32
    return std::nullopt;
#else
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tonvera-test-home-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    return pattern;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    using tonvera::testing::set_env;
    // Tests talk only to servers they start on loopback: keep any proxy of the machine out.
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        set_env(name, std::nullopt);
    }
    set_env("NO_PROXY", "127.0.0.1,localhost,::1");
    set_env("no_proxy", "127.0.0.1,localhost,::1");
    const std::optional<std::string> home = private_home();
    if (home) {
        set_env("HOME", *home);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"}) {
            set_env(name, std::nullopt);
        }
    }
#ifdef SIGPIPE
    // Fakes write to sockets the client may already have closed.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (home) {
        std::error_code ignored;
        std::filesystem::remove_all(*home, ignored);
    }
#ifdef _WIN32
    tonvera_exit_report_set(result);
#endif
    return result;
}
