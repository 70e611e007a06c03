// When a window draws its next frame: input and exposures make one due at once, though at
// most every MIN_FRAME_INTERVAL; a frame may ask for the next after a delay; otherwise none
// is due until input arrives.
#pragma once

#include <chrono>
#include <optional>

namespace tonvera::window {

class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    // Pointer motion arrives far faster than anyone can see: input draws at most this often.
    static constexpr auto MIN_FRAME_INTERVAL = std::chrono::milliseconds(8);

    void request_soon();
    // An earlier request wins.
    void request_at(Clock::time_point when);

    std::optional<Clock::time_point> due() const { return due_; }
    bool is_due(Clock::time_point now) const { return due_ && *due_ <= now; }

    // A frame starts at now: nothing is due any more; returns the time since the previous
    // frame (zero for the first).
    Clock::duration begin_frame(Clock::time_point now);

private:
    std::optional<Clock::time_point> last_frame_;
    std::optional<Clock::time_point> due_;
};

}  // namespace tonvera::window
