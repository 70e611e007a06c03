#include "plugin/streamer/session.hpp"

#include "plugin/streamer/tick_timer.hpp"

#include "plugin/framer/framer.hpp"
#include "plugin/logfile/logfile.hpp"
#include "plugin/resample/resampler.hpp"
#include "protocol/datagram.hpp"
#include "util/format.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace tonvera::streamer {

namespace {

using Clock = std::chrono::steady_clock;

// Finishes once the stop flag is seen: at once when it is already set.
asio::awaitable<void> watch_stop(const StreamShared& shared, TickTimer& timer) {
    while (!shared.stop.load()) co_await timer.sleep_for(STOP_POLL_INTERVAL);
}

// The most slots handed to consume before they go back to the audio thread: after a stall
// the ring holds seconds of audio, and holding all of it until the whole backlog is
// converted would leave the audio thread no room for that long.
constexpr std::uint64_t DRAIN_PIECE_SLOTS = 2 * 4096;

// Hands every readable slot of the ring to consume, in order, and gives the slots back a
// piece at a time.
template <class Consume>
void drain_ring(CaptureReader& reader, Consume&& consume) {
    for (std::uint64_t readable = reader.readable(); readable > 0;) {
        const std::uint64_t piece = std::min(readable, DRAIN_PIECE_SLOTS);
        // Never fails: the slots were just counted as readable, and only this thread reads.
        auto chunk = reader.read_chunk(piece);
        if (!chunk) return;
        consume(chunk->first());
        consume(chunk->second());
        chunk->commit();
        readable -= piece;
    }
}

std::string unsupported_rate(std::uint32_t rate, const ResamplerError& error) {
    return util::format("unsupported sample rate {} Hz: {}", rate, error.text());
}

// The state that exists from the welcome to the end of the attempt.
class StreamSession {
public:
    StreamSession(NodeConnection connection, CaptureReader& reader, StreamShared& shared,
                  TickTimer& timer)
        : connection_(std::move(connection)), reader_(reader), shared_(shared), timer_(timer) {}

    asio::awaitable<SessionOutcome> run(const NodeTarget& target);

private:
    asio::awaitable<SessionOutcome> ticks();
    // One tick's work: none while the stream goes on, else how the attempt ends.
    std::optional<SessionOutcome> tick_work();
    // Adds to the run's counters what the connection sent and gave up since the last call,
    // with failed more failures of this tick's own.
    void publish_counts(const client::QuicStats& stats, std::uint64_t failed);
    void log(std::string_view message) const {
        logfile::log("INFO", util::format("[{}] {}", shared_.instance, message));
    }

    NodeConnection connection_;
    CaptureReader& reader_;
    StreamShared& shared_;
    TickTimer& timer_;
    std::optional<Framer> framer_;
    std::optional<Resampler> resampler_;
    std::uint32_t host_rate_ = 0;
    Clock::time_point next_stats_;
    std::vector<float> resampled_;
    // The connection's datagram counts already added to the run's counters.
    std::uint64_t counted_sent_ = 0;
    std::uint64_t counted_dropped_ = 0;
};

asio::awaitable<SessionOutcome> StreamSession::run(const NodeTarget& target) {
    // Audio from before the welcome is never sent: skip it, then let the audio thread write.
    drain_ring(reader_, [](std::span<const float>) {});
    shared_.capture->streaming.store(true);
    shared_.set_status({StreamStatus::Streaming{}});

    host_rate_ = shared_.sample_rate->load();
    log(util::format("Streaming to {} (host {} Hz, RTT {} ms)", target.addr, host_rate_,
                     rtt_ms(connection_.stats().rtt)));
    next_stats_ = Clock::now() + STATS_INTERVAL;

    auto resampler = Resampler::create(host_rate_);
    if (!resampler) co_return SessionOutcome::Fail{unsupported_rate(host_rate_, resampler.error())};
    resampler_.emplace(std::move(*resampler));
    auto framer = framer::encoder(SEND_BITRATE);
    if (!framer) co_return SessionOutcome::Fail{framer.error().text()};
    framer_.emplace(std::move(*framer));

    // From here the connection's timer wakes the thread in the same wait as the ticks.
    const TickTimer::Watch watch(timer_, connection_.connection);
    SessionOutcome outcome = co_await ticks();
    // Datagrams still waiting go with the connection: they failed.
    const client::QuicStats stats = connection_.stats();
    publish_counts(stats, stats.datagrams_waiting);
    co_return outcome;
}

asio::awaitable<SessionOutcome> StreamSession::ticks() {
    for (;;) {
        if (shared_.stop.load()) {
            co_await connection_.close();
            co_return SessionOutcome::Stopped{};
        }
        if (auto outcome = tick_work()) co_return std::move(*outcome);
        // The sleep follows the work: a tick lasts 5 ms plus what the work took. Meanwhile
        // the connection sends what it queued as pacing and acknowledgements allow.
        co_await timer_.sleep_for(TICK_INTERVAL);
    }
}

std::optional<SessionOutcome> StreamSession::tick_work() {
    if (const auto kind = client::close_reason(connection_.connection)) {
        if (const auto* ended = std::get_if<CloseKind::Ended>(&kind->value)) {
            return SessionOutcome::Ended{ended->reason};
        }
        if (std::holds_alternative<CloseKind::Restarting>(kind->value)) {
            return SessionOutcome::Retry{"The Tonvera server is restarting."};
        }
        return SessionOutcome::Retry{util::format("Lost the connection to the node ({}).",
                                                  std::get<CloseKind::Other>(kind->value).text)};
    }

    if (const std::uint32_t rate = shared_.sample_rate->load(); rate != host_rate_) {
        log(util::format("Host sample rate {} -> {} Hz", host_rate_, rate));
        host_rate_ = rate;
        auto resampler = Resampler::create(rate);
        if (!resampler) return SessionOutcome::Fail{unsupported_rate(rate, resampler.error())};
        // Input still waiting in the old converter goes with it; the framer keeps its frames
        // and counters, so the far side hears one continuous stream.
        resampler_.emplace(std::move(*resampler));
    }

    if (statistics_due(next_stats_, Clock::now())) {
        log(util::format("Sent {} packets ({} failed), {} lost, RTT {} ms, {} frames dropped",
                         shared_.packets_sent.load(), shared_.send_failures.load(),
                         shared_.packets_lost.load(), shared_.rtt_ms.load(),
                         shared_.capture->dropped_frames.load()));
    }

    // The resampler keeps what it cannot convert yet, so the ring's two views go to it one
    // after the other, without a copy that joins them first.
    resampled_.clear();
    drain_ring(reader_,
               [this](std::span<const float> slots) { resampler_->process(slots, resampled_); });

    // Read on every tick: path MTU discovery raises the size within a connection's first
    // moments, and a size that shrank must not be exceeded.
    const std::size_t max_payload = payload_limit(connection_.max_datagram_size());
    std::uint64_t tick_refused = 0;
    const auto pushed = framer_->push(
        resampled_, max_payload,
        [&](std::uint32_t sequence, std::uint64_t position, std::span<const std::uint8_t> bytes) {
            // A datagram the connection takes counts once it went out or was given up (too
            // old, or the connection ended); one it refuses, or that cannot be encoded, now.
            if (!connection_.send_audio(AudioDatagram{sequence, position, bytes})) ++tick_refused;
        });
    if (!pushed) return SessionOutcome::Fail{pushed.error().text()};

    const client::QuicStats stats = connection_.stats();
    publish_counts(stats, tick_refused);
    shared_.rtt_ms.store(rtt_ms(stats.rtt));
    shared_.packets_lost.store(stats.lost_packets);
    return std::nullopt;
}

void StreamSession::publish_counts(const client::QuicStats& stats, std::uint64_t failed) {
    shared_.packets_sent.fetch_add(stats.datagrams_sent - counted_sent_);
    shared_.send_failures.fetch_add(failed + (stats.datagrams_dropped - counted_dropped_));
    counted_sent_ = stats.datagrams_sent;
    counted_dropped_ = stats.datagrams_dropped;
}

}  // namespace

std::size_t payload_limit(std::optional<std::size_t> max_datagram_size) noexcept {
    const std::size_t size = max_datagram_size.value_or(0);
    if (size <= protocol::AUDIO_HEADER_LEN) return 0;
    return std::min(size - protocol::AUDIO_HEADER_LEN, protocol::MAX_OPUS_PAYLOAD);
}

std::uint32_t rtt_ms(std::chrono::nanoseconds rtt) noexcept {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(rtt).count();
    if (ms <= 0) return 0;
    if (static_cast<std::uint64_t>(ms) > std::numeric_limits<std::uint32_t>::max()) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(ms);
}

bool statistics_due(Clock::time_point& next_stats, Clock::time_point now) noexcept {
    if (now < next_stats) return false;
    next_stats += STATS_INTERVAL;
    return true;
}

asio::awaitable<SessionOutcome> stream_session(const NodeTarget& target, CaptureReader& reader,
                                               StreamShared& shared, bool via_account,
                                               bool resuming, TickTimer& timer,
                                               Clock::duration connect_timeout) {
    using namespace asio::experimental::awaitable_operators;
    // The loser of the race is cancelled: an abandoned connect releases what it made and
    // sends the close of a connection already under way.
    auto first = co_await (watch_stop(shared, timer) || client::connect(target, connect_timeout));
    if (first.index() == 0) co_return SessionOutcome::Stopped{};
    auto& connected = std::get<1>(first);
    if (!connected) co_return judge_node_error(std::move(connected.error()), via_account, resuming);

    StreamSession session(std::move(*connected), reader, shared, timer);
    co_return co_await session.run(target);
}

}  // namespace tonvera::streamer
