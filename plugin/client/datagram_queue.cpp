/*
 * Keeps the waiting datagrams in a ring over one fixed array: head_ is the oldest slot and the
 * next free one is (head_ + count_) % capacity_. Every removal goes through remove_front, which
 * moves head_ on and shrinks count_; the callers differ only in whether they count the datagram as
 * sent or dropped.
 */
#include "plugin/client/datagram_queue.hpp"

#include <algorithm>
#include <cstring>

namespace tonvera::client {

DatagramQueue::DatagramQueue(std::size_t slots, Clock::duration max_age)
    : capacity_(std::max<std::size_t>(slots, 1)),
      // Made whole now (for_overwrite: no need to zero what every push overwrites).
      slots_(std::make_unique_for_overwrite<Slot[]>(capacity_)),
      max_age_(max_age) {}

bool DatagramQueue::push(std::span<const std::uint8_t> bytes, Clock::time_point now) noexcept {
    if (bytes.size() > SLOT_BYTES) return false;
    if (count_ == capacity_) {
        remove_front();
        ++dropped_;
    }
    // For example, capacity 4, head_ 3 and count_ 2 write into slot (3 + 2) % 4 = 1.
    Slot& slot = slots_[(head_ + count_) % capacity_];
    std::memcpy(slot.bytes.data(), bytes.data(), bytes.size());
    slot.size = bytes.size();
    slot.queued = now;
    ++count_;
    return true;
}

std::span<const std::uint8_t> DatagramQueue::front() const noexcept {
    const Slot& slot = slots_[head_];
    return std::span(slot.bytes.data(), slot.size);
}

void DatagramQueue::pop_sent() noexcept {
    if (count_ == 0) return;
    remove_front();
    ++sent_;
}

void DatagramQueue::drop_front() noexcept {
    if (count_ == 0) return;
    remove_front();
    ++dropped_;
}

void DatagramQueue::drop_expired(Clock::time_point now) noexcept {
    while (count_ > 0 && now - slots_[head_].queued >= max_age_) drop_front();
}

void DatagramQueue::drop_all() noexcept {
    // The slots need no clearing, because push overwrites size and queued along with the bytes.
    dropped_ += count_;
    head_ = 0;
    count_ = 0;
}

void DatagramQueue::remove_front() noexcept {
    head_ = (head_ + 1) % capacity_;
    --count_;
}

}  // namespace tonvera::client
