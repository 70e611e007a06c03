// A channel that carries at most one value from one thread to another. Each side notes when
// it goes: the receiver learns that the sender went without sending, and the sender that
// nobody will take the value any more.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace tonvera {

template <class T>
class OneShot {
    struct State {
        std::mutex mutex;
        std::condition_variable sent;
        std::optional<T> value;
        bool sent_once = false;
        bool sender_gone = false;
        bool receiver_gone = false;
    };

public:
    class Sender {
    public:
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&&) = delete;
        Sender(const Sender&) = delete;
        ~Sender() {
            if (!state_) return;
            {
                const std::lock_guard lock(state_->mutex);
                state_->sender_gone = true;
            }
            state_->sent.notify_all();
        }

        // False when the receiver is gone; the value is then dropped by the caller.
        bool send(T value) {
            {
                const std::lock_guard lock(state_->mutex);
                if (state_->receiver_gone || state_->sent_once) return false;
                state_->value.emplace(std::move(value));
                state_->sent_once = true;
            }
            state_->sent.notify_all();
            return true;
        }

    private:
        friend class OneShot;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        struct Empty {};   // nothing within the wait
        struct Closed {};  // the sender went without sending

        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) = delete;
        Receiver(const Receiver&) = delete;
        ~Receiver() {
            if (!state_) return;
            const std::lock_guard lock(state_->mutex);
            state_->receiver_gone = true;
        }

        // The value, once it has come; a value sent before the sender went wins over Closed.
        std::variant<T, Empty, Closed> wait_for(std::chrono::nanoseconds limit) {
            std::unique_lock lock(state_->mutex);
            state_->sent.wait_for(lock, limit,
                                  [&] { return state_->value || state_->sender_gone; });
            if (state_->value) {
                T value = std::move(*state_->value);
                state_->value.reset();
                return value;
            }
            if (state_->sender_gone) return Closed{};
            return Empty{};
        }

    private:
        friend class OneShot;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> channel() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }
};

}  // namespace tonvera
