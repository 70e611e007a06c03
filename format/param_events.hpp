// Parameter gestures that an editor makes on the GUI thread and the host learns of later, from
// the thread that delivers events to it (CLAP: the next process or params flush call). A
// bounded single-producer, single-consumer queue: the consumer side takes no lock and
// allocates nothing, so it may run on the audio thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tonvera {

struct ParamEvent {
    enum class Kind : std::uint8_t { GestureBegin, Value, GestureEnd };
    Kind kind = Kind::Value;
    std::uint32_t param_id = 0;
    double value = 0.0;  // Value only: normalised
};

class ParamEventQueue {
public:
    static constexpr std::size_t CAPACITY = 64;

    // Producer. All of the events or none: a host must never see half a gesture. False when
    // there is no room (the host has not taken events for a long while).
    bool push_all(std::span<const ParamEvent> events) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t head = head_.load(std::memory_order_acquire);
        if (CAPACITY - (tail - head) < events.size()) return false;
        for (std::size_t i = 0; i < events.size(); ++i) {
            slots_[(tail + i) % CAPACITY] = events[i];
        }
        tail_.store(tail + events.size(), std::memory_order_release);
        return true;
    }

    // Consumer. Hands events to emit(event) in order until it returns false; the refused
    // event and those after it stay for the next call.
    template <class Emit>
    void drain(Emit&& emit) noexcept {
        std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        while (head != tail && emit(slots_[head % CAPACITY])) ++head;
        head_.store(head, std::memory_order_release);
    }

private:
    std::array<ParamEvent, CAPACITY> slots_{};
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
};

}  // namespace tonvera
