#include "plugin/streamer/streamer.hpp"

#include <chrono>
#include <thread>
#include <utility>

namespace tonvera::streamer {

namespace {

constexpr std::chrono::milliseconds STOP_POLL_INTERVAL{20};

// The run's hold on the ring's reader: taken from its slot at the start, and parked again
// (with the streaming flag cleared first, so the audio thread stops filling a ring nobody
// drains) at the end of the run or while an escaping error unwinds it.
class ReaderLoan {
public:
    explicit ReaderLoan(StreamShared& shared) : shared_(shared), reader_(shared.take_reader()) {}
    ~ReaderLoan() { give_back(); }
    ReaderLoan(const ReaderLoan&) = delete;
    ReaderLoan& operator=(const ReaderLoan&) = delete;

    explicit operator bool() const noexcept { return reader_.has_value(); }
    CaptureReader& operator*() noexcept { return *reader_; }

    void give_back() noexcept {
        if (!reader_) return;
        shared_.capture->streaming.store(false);
        shared_.put_reader(std::move(*reader_));
        reader_.reset();
    }

private:
    StreamShared& shared_;
    std::optional<CaptureReader> reader_;
};

}  // namespace

void run(ConnectTarget, const std::shared_ptr<StreamShared>& shared) {
    ReaderLoan reader(*shared);
    if (!reader) {
        shared->set_status({StreamStatus::Failed{"audio capture is already in use"}});
        return;
    }
    while (!shared->stop.load()) std::this_thread::sleep_for(STOP_POLL_INTERVAL);
    reader.give_back();
    shared->set_status({StreamStatus::Idle{}});
}

}  // namespace tonvera::streamer
