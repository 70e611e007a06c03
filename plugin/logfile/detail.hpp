// Pieces of the log file that tests reach directly.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tonvera::logfile::detail {

// "2024-05-01T12:00:00.123Z INFO  message\n": UTC, milliseconds truncated, a time before 1970
// written as 1970-01-01T00:00:00.000Z, the level left-aligned in five characters, the message
// escaped (append_escaped).
std::string format_line(std::chrono::system_clock::time_point now, std::string_view level,
                        std::string_view message);

// Appends message so that it stays on its one line and shows what it holds: line breaks,
// other control characters (C0, DEL, C1), the Unicode line and paragraph separators as "\n",
// "\r", "\t" or "\u001b", bytes that are not UTF-8 as "\xff". Text from outside (a service's
// message, a user name, a file's contents) then cannot forge a line, nor reach a terminal that
// shows the log as a command.
void append_escaped(std::string& line, std::string_view message);

// Test only: forgets the process-wide log (closing its file), as if no init had run.
void reset_for_tests();

}  // namespace tonvera::logfile::detail
