// Stalls one thread of this process, found by its name, as a busy machine or a slow page
// fault would: the thread runs no code for a while, then goes on where it was. The other
// threads run on meanwhile.
#pragma once

#include <chrono>
#include <string_view>

namespace tonvera::testing {

// Holds the thread named name still for duration and returns once it runs again; false when
// no thread has that name (or the system refused to stop it).
bool stall_thread(std::string_view name, std::chrono::milliseconds duration);

}  // namespace tonvera::testing
