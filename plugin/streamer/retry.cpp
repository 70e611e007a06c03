#include "plugin/streamer/retry.hpp"

#include "platform/system.hpp"
#include "util/siphash.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tonvera {

bool RetryState::count_failure(bool no_answer_outcome, bool was_streaming) noexcept {
    no_answer = no_answer_outcome ? no_answer + 1 : 0;
    // Once a run has streamed, the node has been reachable from here: missing answers are
    // then retried without limit.
    if (!was_streaming && no_answer >= 3 && !resume) return false;
    resume = resume || was_streaming;
    attempt = (was_streaming ? 0 : attempt) + 1;
    return true;
}

namespace streamer {

bool retryable_failure(std::string_view code, bool resuming, std::uint32_t attempt) noexcept {
    if (code == "no_nodes" || code == "starting" || code == "internal" || code == "rate_limited") {
        return true;
    }
    if (code == "at_capacity") return resuming;
    if (code == "join_timeout") return resuming && attempt < 3;
    return false;
}

std::string_view end_reason_text(std::string_view code) noexcept {
    if (code == "idle") return "The session ended: nobody was streaming.";
    if (code == "empty") return "Everyone left the voice channel.";
    if (code == "removed") return "The bot was removed from the voice channel.";
    if (code == "stopped") return "The session was stopped in Discord.";
    if (code == "voice_failed") return "The bot lost its Discord voice connection.";
    return "The session ended.";
}

std::chrono::seconds base_delay(std::uint32_t attempt) noexcept {
    const std::uint32_t doublings = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 4);
    return std::chrono::seconds(std::min<std::uint32_t>(1u << doublings, 10));
}

std::chrono::nanoseconds retry_delay(std::uint32_t attempt, std::uint64_t r,
                                     std::chrono::nanoseconds unit) {
    const std::chrono::nanoseconds base = base_delay(attempt).count() * unit;
    // A quarter of the base is exact in nanoseconds: base is a whole number of units.
    const double quarter_s = std::chrono::duration<double>(base).count() / 4.0;
    const double jitter_s = static_cast<double>(r % 1000) / 1000.0 * quarter_s;
    return base + std::chrono::nanoseconds(std::llround(jitter_s * 1e9));
}

std::uint64_t jitter_value() {
    std::array<std::uint8_t, 16> key{};
    // Should the random source fail, the zero key still gives a value; only its spread
    // across plug-in instances suffers.
    (void)platform::random_bytes(key);
    const std::uint32_t pid = platform::process_id();
    const std::array<std::uint8_t, 4> message{
        static_cast<std::uint8_t>(pid), static_cast<std::uint8_t>(pid >> 8),
        static_cast<std::uint8_t>(pid >> 16), static_cast<std::uint8_t>(pid >> 24)};
    return util::siphash13(key, message);
}

}  // namespace streamer
}  // namespace tonvera
