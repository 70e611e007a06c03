// The process-wide log file: tonvera.log in the user's local application-data folder
// (Tonvera/logs), rotated at 1 MiB into tonvera.1.log. Any thread but the audio thread may
// log; logging never fails and never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tonvera::logfile {

inline constexpr std::uint64_t LOG_MAX_BYTES = 1048576;
inline constexpr std::size_t LOG_TAIL_BYTES = 2097152;

// known_folder::local_app_data() / "Tonvera" / "logs", or none.
std::optional<std::filesystem::path> log_dir();

// Sets the log up once per process (a later call with a folder changes nothing); with no
// folder, logging stays off until a call with one. Opens no file.
void init(const std::optional<std::filesystem::path>& dir);

// Writes one line: "<UTC timestamp> <level padded to 5> <message>\n". Level is "INFO" or
// "WARN". The first line of a process is preceded by the start line.
void log(std::string_view level, std::string_view message);

// The last at most limit bytes of tonvera.1.log followed by tonvera.log (invalid UTF-8 as
// U+FFFD, cut after the first line feed of the range), or none before init.
std::optional<std::string> read_tail(std::size_t limit);

// Creates the log folder and opens it in the system's file browser.
void open_log_folder();

}  // namespace tonvera::logfile
