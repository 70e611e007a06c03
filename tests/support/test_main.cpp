// Common main of every test executable.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv) {
    // Tests talk only to servers they start on loopback: keep any proxy of the machine out.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                             "ALL_PROXY", "all_proxy"}) {
        unsetenv(name);
    }
    setenv("NO_PROXY", "127.0.0.1,localhost,::1", 1);
    setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
    // Fakes write to sockets the client may already have closed.
    std::signal(SIGPIPE, SIG_IGN);

    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
