// A measured run of the whole sending side: a host audio thread plays 60 s into an
// in-process StreamPlugin, whose Streamer streams to the test node on loopback. Reported:
// the streaming thread's CPU time per second of audio beside two references measured in the
// same window on threads of their own (a plain 5 ms sleep loop, and the same loop running the
// resampler and the Opus encoder on the same audio), and the delay from a block entering
// StreamPlugin::process to the first datagram carrying its audio arriving at the node. The
// host plays silence in blocks of 256 frames with a one-block tone burst every 37 blocks
// (so bursts fall at every phase of the 20 ms Opus frames); a burst's delay is read where
// its sound first appears in the decoded packets, so the encoder's look-ahead counts too.
// Beside that delay, its floor: the wait for the host's block that completes the packet
// carrying the burst, which the 20 ms packets, the encoder's look-ahead and the host's
// blocks impose on any sender; "added" is the rest, burst by burst (the converter's
// look-ahead, the wait for the next tick, the work and the network).
#include "plugin/framer/framer.hpp"
#include "plugin/lib/stream_plugin.hpp"
#include "plugin/resample/resampler.hpp"
#include "protocol/datagram.hpp"
#include "tests/fakes/node/test_node.hpp"
#include "tests/plugin/streamer/live.hpp"

#include <benchmark/benchmark.h>
#include <opus.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

namespace tonvera {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t BLOCK_FRAMES = 256;
constexpr std::uint64_t BURST_EVERY_BLOCKS = 37;

// Nanoseconds the thread with this name has run on a CPU, from the scheduler's own account;
// none while no such thread exists.
std::optional<std::uint64_t> thread_cpu_ns(std::string_view wanted) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != wanted) continue;
        std::ifstream schedstat(task.path() / "schedstat");
        std::uint64_t on_cpu = 0;
        if (schedstat >> on_cpu) return on_cpu;
    }
    return std::nullopt;
}

// What the streaming thread cannot do without, on a thread of its own: a loop that sleeps
// 5 ms after its work, as the tick does, and whose work (when codec is set) is to resample
// and Opus-encode the audio the host played since the last pass. The audio is made before
// the loop starts, so only the copy, the resampler and libopus are measured.
class ReferenceLoop {
public:
    ReferenceLoop(const char* name, float rate, const testing::Signal& signal, bool codec)
        : codec_(codec), rate_(rate) {
        if (codec_) {
            // One second of the host's signal, played round and round.
            const auto frames = static_cast<std::size_t>(std::lround(rate));
            std::vector<float> left(frames), right(frames);
            signal(0, rate, left, right);
            audio_.resize(frames * 2);
            for (std::size_t i = 0; i < frames; ++i) {
                audio_[2 * i] = left[i];
                audio_[2 * i + 1] = right[i];
            }
        }
        thread_ = std::thread([this, name] {
            pthread_setname_np(pthread_self(), name);
            loop();
        });
    }
    ~ReferenceLoop() {
        stop_.store(true);
        thread_.join();
    }
    ReferenceLoop(const ReferenceLoop&) = delete;
    ReferenceLoop& operator=(const ReferenceLoop&) = delete;

    std::uint64_t packets() const { return packets_.load(); }

private:
    void loop() {
        std::optional<Resampler> resampler;
        std::optional<Framer> framer;
        if (codec_) {
            auto made = Resampler::create(static_cast<std::uint32_t>(rate_));
            auto encoder = framer::encoder(256000);
            if (!made || !encoder) return;
            resampler.emplace(std::move(*made));
            framer.emplace(std::move(*encoder));
        }
        const auto start = Clock::now();
        std::uint64_t taken = 0;  // frames of the host's audio already converted
        std::vector<float> drain, resampled;
        while (!stop_.load()) {
            if (codec_) {
                const double played = std::chrono::duration<double>(Clock::now() - start).count() *
                                      static_cast<double>(rate_);
                const auto due = static_cast<std::uint64_t>(played);
                drain.clear();
                const std::size_t frames = audio_.size() / 2;
                while (taken < due) {
                    const std::size_t at = taken % frames;
                    const std::size_t run = std::min<std::uint64_t>(due - taken, frames - at);
                    drain.insert(drain.end(), audio_.begin() + static_cast<std::ptrdiff_t>(2 * at),
                                 audio_.begin() + static_cast<std::ptrdiff_t>(2 * (at + run)));
                    taken += run;
                }
                resampled.clear();
                resampler->process(drain, resampled);
                (void)framer->push(resampled, protocol::MAX_OPUS_PAYLOAD,
                                   [&](std::uint32_t, std::uint64_t,
                                       std::span<const std::uint8_t>) { packets_.fetch_add(1); });
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    bool codec_;
    float rate_;
    std::vector<float> audio_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> packets_{0};
    std::thread thread_;
};

// Samples of look-ahead that the stream's Opus encoder adds at 48 kHz.
int encoder_lookahead() {
    int error = OPUS_OK;
    OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
    if (error != OPUS_OK || encoder == nullptr) return 0;
    opus_int32 lookahead = 0;
    opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead));
    opus_encoder_destroy(encoder);
    return lookahead;
}

struct Block {
    std::uint64_t first_frame;
    Clock::time_point entered;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::min(values.size(), std::max<std::size_t>(index, 1)) - 1];
}

void stream_for(benchmark::State& state, float rate) {
    const auto seconds = std::chrono::seconds(state.range(0));
    const auto block = std::chrono::microseconds(
        std::lround(static_cast<double>(BLOCK_FRAMES) * 1e6 / static_cast<double>(rate)));
    // The host's tone bursts, and when each burst's block entered the process step.
    const testing::Signal bursts = [=](std::uint64_t first, float r, std::span<float> left,
                                       std::span<float> right) {
        const bool burst = (first / BLOCK_FRAMES) % BURST_EVERY_BLOCKS == 0;
        for (std::size_t i = 0; i < left.size(); ++i) {
            const double t = static_cast<double>(first + i) / r;
            left[i] = right[i] =
                burst ? 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * t))
                      : 0.0f;
        }
    };
    std::vector<Block> blocks;
    blocks.reserve(static_cast<std::size_t>(seconds / block) + 10000);
    std::mutex blocks_mutex;
    const int lookahead = encoder_lookahead();

    for (auto _ : state) {
        testing::TestNode node;
        StreamPlugin plugin;
        testing::HostAudio audio(plugin, rate, bursts, block,
                                 [&](std::uint64_t first, std::size_t, Clock::time_point entered) {
                                     const std::lock_guard lock(blocks_mutex);
                                     blocks.push_back({first, entered});
                                 });
        Streamer& streamer = plugin.streamer();
        const NodeTarget target{
            .addr = node.addr(), .join_code = "bench", .cert_pem = testing::TestPki::get().ca_pem};
        streamer.connect({ConnectTarget::Node{target}});
        if (!node.wait_for([](const auto& record) { return !record.datagrams.empty(); }, 20s)) {
            state.SkipWithError("the node received nothing");
            return;
        }
        std::optional<std::uint64_t> cpu_start, cpu_end, floor_start, floor_end, codec_start,
            codec_end;
        Clock::duration wall{};
        {
            const ReferenceLoop floor("bench-floor", rate, bursts, false);
            const ReferenceLoop codec("bench-codec", rate, bursts, true);
            std::this_thread::sleep_for(50ms);  // both references are in their loops
            cpu_start = thread_cpu_ns("tonvera-stream");
            floor_start = thread_cpu_ns("bench-floor");
            codec_start = thread_cpu_ns("bench-codec");
            const auto wall_start = Clock::now();
            std::this_thread::sleep_for(seconds);
            cpu_end = thread_cpu_ns("tonvera-stream");
            floor_end = thread_cpu_ns("bench-floor");
            codec_end = thread_cpu_ns("bench-codec");
            wall = Clock::now() - wall_start;
            state.counters["codec_packets"] = static_cast<double>(codec.packets());
        }
        streamer.disconnect();

        const testing::NodeRecord record = node.record();
        testing::Decoder decoder;
        std::vector<double> delays_ms, floors_ms, added_ms;
        std::vector<float> pcm;
        bool sounding = false;
        std::vector<Block> entries, bursts_entered;
        {
            const std::lock_guard lock(blocks_mutex);
            entries = blocks;
        }
        for (const Block& b : entries) {
            if ((b.first_frame / BLOCK_FRAMES) % BURST_EVERY_BLOCKS == 0)
                bursts_entered.push_back(b);
        }
        const auto ms = [](Clock::duration d) {
            return std::chrono::duration<double, std::milli>(d).count();
        };
        for (const auto& datagram : record.datagrams) {
            const testing::AudioPacket packet = testing::parse_datagram(datagram.bytes);
            pcm.clear();
            decoder.decode(packet.payload, pcm);
            const auto loud = std::find_if(pcm.begin(), pcm.end(),
                                           [](float sample) { return std::abs(sample) > 0.02f; });
            const bool now_sounding = loud != pcm.end();
            if (now_sounding && !sounding) {
                // The burst is the last one to have entered before its sound arrived.
                const auto entered = std::upper_bound(
                    bursts_entered.begin(), bursts_entered.end(), datagram.arrival,
                    [](Clock::time_point t, const Block& b) { return t < b.entered; });
                if (entered != bursts_entered.begin()) {
                    const Block& burst = *std::prev(entered);
                    const double delay = ms(datagram.arrival - burst.entered);
                    delays_ms.push_back(delay);
                    // The packet ends 960 frames after its first and decodes the input from
                    // the look-ahead before it: the host frames from the burst's start to the
                    // packet's end, and the block that brings the last of them.
                    const auto onset = static_cast<std::uint64_t>(loud - pcm.begin()) / 2;
                    const double to_end =
                        static_cast<double>(960 + lookahead) - static_cast<double>(onset);
                    const std::uint64_t last_needed =
                        burst.first_frame +
                        static_cast<std::uint64_t>(std::ceil(to_end * rate / 48000.0)) - 1;
                    const auto completing = std::upper_bound(
                        entries.begin(), entries.end(), last_needed,
                        [](std::uint64_t frame, const Block& b) { return frame < b.first_frame; });
                    if (completing != entries.begin()) {
                        const double floor = ms(std::prev(completing)->entered - burst.entered);
                        floors_ms.push_back(floor);
                        added_ms.push_back(delay - floor);
                    }
                }
            }
            sounding = now_sounding;
        }
        const auto wall_ns = static_cast<double>(std::chrono::nanoseconds(wall).count());
        const auto share = [&](const auto& start, const auto& end) {
            return start && end ? 100.0 * static_cast<double>(*end - *start) / wall_ns : NAN;
        };
        // Points of a core: the streaming thread, the plain sleep loop, and that loop with the
        // resampler and libopus; over_codec is what the streaming thread adds to the last.
        state.counters["cpu_percent"] = share(cpu_start, cpu_end);
        state.counters["floor_percent"] = share(floor_start, floor_end);
        state.counters["codec_percent"] = share(codec_start, codec_end);
        state.counters["over_codec"] =
            state.counters["cpu_percent"] - state.counters["codec_percent"];
        state.counters["delay_median_ms"] = percentile(delays_ms, 0.5);
        state.counters["delay_p99_ms"] = percentile(delays_ms, 0.99);
        state.counters["floor_median_ms"] = percentile(floors_ms, 0.5);
        state.counters["added_median_ms"] = percentile(added_ms, 0.5);
        state.counters["bursts"] = static_cast<double>(delays_ms.size());
        state.counters["datagrams"] = static_cast<double>(record.datagrams.size());
        state.counters["send_failures"] =
            static_cast<double>(streamer.shared().send_failures.load());
    }
}

void BM_Stream44100(benchmark::State& state) { stream_for(state, 44100.0f); }
void BM_Stream48000(benchmark::State& state) { stream_for(state, 48000.0f); }
// The video pull-down and pull-up rates, whose ratios to 48 kHz reduce to 999/1000 and
// 1001/1000.
void BM_Stream47952(benchmark::State& state) { stream_for(state, 47952.0f); }
void BM_Stream48048(benchmark::State& state) { stream_for(state, 48048.0f); }
void BM_Stream96000(benchmark::State& state) { stream_for(state, 96000.0f); }
BENCHMARK(BM_Stream44100)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Stream48000)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Stream47952)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Stream48048)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Stream96000)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tonvera
