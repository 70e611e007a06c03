// The codes a session may end with and the text each one shows; the last two are codes
// the plug-in does not know.
#pragma once

#include <string>
#include <utility>

namespace tonvera::testing {

inline const std::pair<std::string, std::string> END_REASON_TEXTS[] = {
    {"idle", "The session ended: nobody was streaming."},
    {"empty", "Everyone left the voice channel."},
    {"removed", "The bot was removed from the voice channel."},
    {"stopped", "The session was stopped in Discord."},
    {"voice_failed", "The bot lost its Discord voice connection."},
    {"Idle", "The session ended."},
    {"", "The session ended."},
};

}  // namespace tonvera::testing
