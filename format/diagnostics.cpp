#include "format/diagnostics.hpp"

#include "format/identity.hpp"
#include "util/check.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace tonvera::format {

void debug(std::string_view message) noexcept {
    try {
        std::string line = "[Tonvera] ";
        line.append(message);
        line += '\n';
        // One call per line, so that lines of different threads do not interleave.
        std::fwrite(line.data(), 1, line.size(), stderr);
    } catch (...) {
        // Out of memory: the line is lost, which is all a debug line may cost.
    }
}

void report_failed_checks() noexcept {
    try {
        check::take_failures([](const std::string& line) { debug(line); });
    } catch (...) {
        // Out of memory: the lines are lost, as debug lines may be.
    }
}

void module_setup() noexcept {
    static std::once_flag once;
    try {
        std::call_once(once, [] {
            std::string line = "module ";
            line.append(identity::VERSION);
            line += " initialised";
            debug(line);
        });
    } catch (...) {
        // call_once reports a failed thread primitive by throwing; the set-up is optional.
    }
}

}  // namespace tonvera::format
