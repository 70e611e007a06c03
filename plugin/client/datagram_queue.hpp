// The datagrams a connection could not send at once (pacing, the congestion window), oldest
// first, in slots made once per connection, so that waiting costs no allocation. The queue is
// bounded in count and in age: what it gives up is counted, never silently lost.
#pragma once

#include "protocol/datagram.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tonvera::client {

class DatagramQueue {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t SLOT_BYTES = protocol::MAX_AUDIO_DATAGRAM;

    // slots: how many datagrams wait at most (at least 1); max_age: how long each may wait.
    DatagramQueue(std::size_t slots, Clock::duration max_age);

    // Copies bytes in behind the others. With every slot taken, the oldest is dropped to make
    // room: it is a whole queue's worth of datagrams behind. False, and nothing queued, for
    // bytes longer than a slot.
    bool push(std::span<const std::uint8_t> bytes, Clock::time_point now) noexcept;

    bool empty() const noexcept { return count_ == 0; }
    std::size_t size() const noexcept { return count_; }
    // The oldest datagram; only while not empty.
    std::span<const std::uint8_t> front() const noexcept;

    // The oldest went out.
    void pop_sent() noexcept;
    // The oldest can never go out (too large for the path, refused by the connection).
    void drop_front() noexcept;
    // Drops from the front what was queued max_age or longer before now.
    void drop_expired(Clock::time_point now) noexcept;
    // The connection ended: nothing waiting will go out.
    void drop_all() noexcept;

    std::uint64_t sent() const noexcept { return sent_; }
    std::uint64_t dropped() const noexcept { return dropped_; }

private:
    struct Slot {
        std::array<std::uint8_t, SLOT_BYTES> bytes;
        std::size_t size;
        Clock::time_point queued;
    };

    void remove_front() noexcept;

    std::size_t capacity_;
    std::unique_ptr<Slot[]> slots_;
    Clock::duration max_age_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace tonvera::client
