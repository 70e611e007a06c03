// The format layer's own diagnostics: debug lines on the process's standard error, for
// developers running a host from a terminal. They never reach the plug-in's log file.
#pragma once

#include <string_view>

namespace tonvera::format {

// Writes one line; never fails, never throws, safe from any thread but the audio thread.
void debug(std::string_view message) noexcept;

// Writes the checks that failed since the last call (util/check.hpp) as debug lines; off the
// audio thread, whose failed checks wait for this.
void report_failed_checks() noexcept;

// The module's one-time set-up, run by the VST3 module entry and the CLAP entry's init;
// later calls do nothing.
void module_setup() noexcept;

}  // namespace tonvera::format
