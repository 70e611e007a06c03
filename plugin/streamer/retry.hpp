// The decisions of a run across its attempts: which service failures are worth another
// attempt, the texts of the ways a session ends, and the capped, jittered back-off.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace tonvera {

// What a run remembers across its attempts; all zero when it starts.
struct RetryState {
    std::uint32_t attempt = 0;    // the retry waited for or made; 0 during the first attempt
    bool resume = false;          // an attempt of this run has streamed
    std::uint32_t no_answer = 0;  // NoAnswer outcomes in a row

    // Counts a failed attempt. False when the run gives up instead: the third NoAnswer in a
    // row of a run that never streamed. Otherwise attempt is the number of the coming retry,
    // which starts again at 1 after an attempt that streamed.
    bool count_failure(bool no_answer_outcome, bool was_streaming) noexcept;
};

namespace streamer {

// Whether the service's error code of a failed session request is worth another attempt.
// attempt is the run's count before this failure is counted.
bool retryable_failure(std::string_view code, bool resuming, std::uint32_t attempt) noexcept;

// The user's text for the code of a session that ended on the server's side.
std::string_view end_reason_text(std::string_view code) noexcept;

// 1, 2, 4, 8 s for retries 1 to 4, then 10 s.
std::chrono::seconds base_delay(std::uint32_t attempt) noexcept;

// The wait before a retry: its base delay plus up to a quarter of it, (r mod 1000) / 1000 of
// that quarter. unit is one second in production; tests shrink it.
std::chrono::nanoseconds retry_delay(std::uint32_t attempt, std::uint64_t r,
                                     std::chrono::nanoseconds unit = std::chrono::seconds(1));

// A fresh pseudo-random value for one retry's jitter: the process id hashed under a key
// drawn from the system's random source.
std::uint64_t jitter_value();

}  // namespace streamer
}  // namespace tonvera
