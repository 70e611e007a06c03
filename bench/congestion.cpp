// The congestion controllers side by side on faulty paths: a sender like the streaming
// thread (a 5 ms tick, one datagram of an audio stream's size per 20 ms of audio, sent as
// soon as its audio is complete) talks through the relay to the test node over the real QUIC
// client, once per controller and path. Reported per run: the datagrams the network lost on
// the way to the node (net_lost), those the sender gave up (sender_dropped: refused, aged out
// of the send queue, or left at the end), and the delay from the end of a datagram's 20 ms of
// audio to its arrival, median and 99th percentile, during the fault and in the 3 s after it.
// Each path runs 2 s clean, the fault, then 3 s clean.
#include "plugin/client/config.hpp"
#include "plugin/client/quic.hpp"
#include "tests/fakes/node/test_node.hpp"
#include "tests/fakes/relay/udp_relay.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

namespace tonvera {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Phase = testing::UdpRelay::Phase;

constexpr auto PACKET_AUDIO = 20ms;
constexpr auto TICK = 5ms;
// 256 kbit/s of Opus in 20 ms packets, with the audio header: about 280 kbit/s on the wire.
constexpr std::size_t DATAGRAM_BYTES = 653;
constexpr auto LEAD_IN = 2s;
constexpr auto AFTER = 3s;

struct Path {
    const char* name;
    std::chrono::milliseconds one_way;
    std::vector<Phase> fault;
    std::chrono::milliseconds stall{0};  // of the sender, at the start of the fault
};

const std::vector<Path>& paths() {
    static const std::vector<Path> all = {
        {"clean, 100 ms", 100ms, {{.length = 10s}}},
        {"2 % loss, 50 ms", 50ms, {{.length = 10s, .loss = 0.02}}},
        {"5 % loss, 50 ms", 50ms, {{.length = 10s, .loss = 0.05}}},
        {"10 % loss, 50 ms", 50ms, {{.length = 10s, .loss = 0.10}}},
        {"2 % loss, 100 ms", 100ms, {{.length = 10s, .loss = 0.02}}},
        {"5 % loss, 100 ms", 100ms, {{.length = 10s, .loss = 0.05}}},
        {"10 % loss, 100 ms", 100ms, {{.length = 10s, .loss = 0.10}}},
        {"4 s 20 % loss + 1 s outage, 25 ms",
         25ms,
         {{.length = 4s, .loss = 0.2}, {.length = 1s, .outage = true}}},
        {"3 s cap 150 kbit/s, 50 ms", 50ms, {{.length = 3s, .rate_cap_bits = 150000}}},
        {"3.5 s stall in 10 % loss, 100 ms", 100ms, {{.length = 10s, .loss = 0.10}}, 3500ms},
    };
    return all;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::min(values.size(), std::max<std::size_t>(index, 1)) - 1];
}

void run_path(benchmark::State& state, client::CongestionControl congestion) {
    const Path& path = paths().at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(path.name);
    for (auto _ : state) {
        testing::NodeOptions options;
        options.script = {};  // datagrams only
        testing::TestNode node(options);
        testing::UdpRelay relay("127.0.0.1", node.port(), 17);
        relay.set_delay(path.one_way);

        asio::io_context io;
        NodeTarget target;
        target.cert_pem = testing::TestPki::get().ca_pem;
        auto config = client::client_config(target);
        if (!config) {
            state.SkipWithError("no client configuration");
            return;
        }
        config->congestion = congestion;
        asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
        auto conn = client::QuicConnection::start(
            std::move(socket),
            asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), relay.port()), "127.0.0.1",
            *config);
        if (!conn) {
            state.SkipWithError("no connection");
            return;
        }
        bool up = false;
        asio::co_spawn(
            io, [&]() -> asio::awaitable<void> { up = (co_await conn->established()).has_value(); },
            asio::detached);
        const auto give_up = Clock::now() + 10s;
        while (!up && Clock::now() < give_up) io.run_one_for(10ms);
        if (!up) {
            state.SkipWithError("no handshake");
            return;
        }

        const Clock::time_point start = Clock::now();
        Clock::duration fault_length{0};
        for (const Phase& phase : path.fault) fault_length += phase.length;
        const Clock::time_point fault_start = start + LEAD_IN;
        const Clock::time_point fault_end = fault_start + fault_length;
        const Clock::time_point end = fault_end + AFTER;
        std::optional<Clock::time_point> fault_started;
        std::uint64_t next = 0;  // the next datagram's number
        std::uint64_t refused = 0;
        std::vector<std::uint8_t> datagram(DATAGRAM_BYTES, 0x5a);
        while (Clock::now() < end) {
            if (!fault_started && Clock::now() >= fault_start) {
                relay.play(path.fault, 23);
                fault_started = Clock::now();
                if (path.stall.count() > 0) std::this_thread::sleep_for(path.stall);
            }
            // Every datagram whose audio is complete goes to the connection now.
            while (start + (next + 1) * PACKET_AUDIO <= Clock::now()) {
                for (std::size_t i = 0; i < 8; ++i) {
                    datagram[i] = static_cast<std::uint8_t>(next >> (8 * i));
                }
                if (!conn->send_datagram(datagram)) ++refused;
                ++next;
            }
            io.run_for(TICK);
        }

        // What is on its way still arrives, and what still waits is counted as dropped.
        const Clock::time_point settle = Clock::now() + 1500ms;
        while (Clock::now() < settle) io.run_for(TICK);

        const testing::NodeRecord record = node.record();
        std::vector<double> during, after;
        for (const auto& d : record.datagrams) {
            std::uint64_t n = 0;
            for (std::size_t i = 0; i < 8; ++i) n |= std::uint64_t{d.bytes.at(i)} << (8 * i);
            const Clock::time_point audio_end = start + (n + 1) * PACKET_AUDIO;
            const double delay_ms =
                std::chrono::duration<double, std::milli>(d.arrival - audio_end).count();
            if (audio_end >= fault_start && audio_end < fault_end) during.push_back(delay_ms);
            if (audio_end >= fault_end && audio_end < end) after.push_back(delay_ms);
        }
        const client::QuicStats stats = conn->stats();
        state.counters["sent"] = static_cast<double>(next);
        state.counters["net_lost"] = static_cast<double>(relay.counts().dropped_to_target);
        state.counters["sender_dropped"] =
            static_cast<double>(refused + stats.datagrams_dropped + stats.datagrams_waiting);
        state.counters["during_p50_ms"] = percentile(during, 0.5);
        state.counters["during_p99_ms"] = percentile(during, 0.99);
        state.counters["after_p50_ms"] = percentile(after, 0.5);
        state.counters["after_p99_ms"] = percentile(after, 0.99);
        state.counters["reconnects"] = static_cast<double>(record.connections) - 1;
    }
}

void apply(benchmark::internal::Benchmark* b) {
    b->DenseRange(0, static_cast<int>(paths().size()) - 1)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
}

void cubic(benchmark::State& state) { run_path(state, client::CongestionControl::Cubic); }
void reno(benchmark::State& state) { run_path(state, client::CongestionControl::Reno); }
void bbr(benchmark::State& state) { run_path(state, client::CongestionControl::Bbr); }

BENCHMARK(cubic)->Apply(apply);
BENCHMARK(reno)->Apply(apply);
BENCHMARK(bbr)->Apply(apply);

}  // namespace
}  // namespace tonvera
