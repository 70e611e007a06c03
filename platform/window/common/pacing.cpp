/*
 * Keeps the earliest requested due time and the last frame's start; request_soon never goes
 * earlier than MIN_FRAME_INTERVAL after that start, and begin_frame clears the due time.
 */
#include "platform/window/common/pacing.hpp"

#include <algorithm>

namespace tonvera::window {

void FramePacer::request_soon() {
    const auto now = Clock::now();
    // Example: the last frame was at t=100 ms and now is 103 ms, so the request is at 108 ms.
    request_at(last_frame_ ? std::max(now, *last_frame_ + MIN_FRAME_INTERVAL) : now);
}

void FramePacer::request_at(Clock::time_point when) {
    if (!due_ || when < *due_) due_ = when;
}

FramePacer::Clock::duration FramePacer::begin_frame(Clock::time_point now) {
    due_.reset();
    const auto elapsed = last_frame_ ? now - *last_frame_ : Clock::duration::zero();
    last_frame_ = now;
    return elapsed;
}

}  // namespace tonvera::window
