/*
 * Loads the probe module, looks up its journal export and parses the text that export returns into
 * one entry per line, each an instance number followed by a hook name. take_hooks keeps the names
 * alone. If loading or the lookup failed, the calling test is failed and every journal taken is
 * empty.
 */
#include "tests/format/probe_journal.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tonvera::testing {

Probe::Probe() {
    auto loaded = TestHost::load(TONVERA_PROBE_PATH);
    if (!loaded) {
        ADD_FAILURE() << loaded.error();
        return;
    }
    host_ = std::move(*loaded);
    take_ = reinterpret_cast<const char* (*)()>(host_->symbol("tonvera_probe_take_journal"));
    EXPECT_NE(take_, nullptr);
}

std::vector<JournalLine> Probe::take_journal() {
    std::vector<JournalLine> lines;
    if (take_ == nullptr) return lines;
    std::istringstream text(take_());
    std::string line;
    while (std::getline(text, line)) {
        std::istringstream fields(line);
        JournalLine entry{};
        fields >> entry.instance;
        // std::ws skips the blank after the number, so the hook is the rest of the line with any
        // inner spaces; "3 process start" gives instance 3 and hook "process start".
        std::getline(fields >> std::ws, entry.hook);
        lines.push_back(entry);
    }
    return lines;
}

std::vector<std::string> Probe::take_hooks() {
    std::vector<std::string> hooks;
    for (auto& line : take_journal()) hooks.push_back(std::move(line.hook));
    return hooks;
}

}  // namespace tonvera::testing
