// The probe module and its journal of the hooks the format layer called.
#pragma once

#include "tests/host/test_host.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tonvera::testing {

struct JournalLine {
    std::uint32_t instance;
    std::string hook;
    friend bool operator==(const JournalLine&, const JournalLine&) = default;
};

class Probe {
public:
    // Loads the probe module; fails the calling test when it cannot.
    Probe();

    TestHost& host() { return *host_; }
    // What was journaled since the last call, in order.
    std::vector<JournalLine> take_journal();
    // The hooks alone, for tests that follow one instance.
    std::vector<std::string> take_hooks();

private:
    std::unique_ptr<TestHost> host_;
    const char* (*take_)() = nullptr;
};

}  // namespace tonvera::testing
