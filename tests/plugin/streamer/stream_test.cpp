// Streaming end to end: a host audio thread plays into an in-process StreamPlugin through its
// real process step, its Streamer connects to the test node, and the tests read what the
// node received, the status and the log.
#include "plugin/framer/framer.hpp"
#include "plugin/resample/resampler.hpp"
#include "tests/fakes/node/test_node.hpp"
#include "tests/fakes/relay/udp_relay.hpp"
#include "tests/plugin/streamer/end_reasons.hpp"
#include "tests/plugin/streamer/live.hpp"
#include "tests/plugin/streamer/rig.hpp"
#include "tests/support/thread_stall.hpp"
#include "tests/support/tone_reading.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tonvera {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::HostAudio;
using testing::LogCursor;
using testing::NodeOptions;
using testing::NodeRecord;
using testing::TestNode;
namespace steps = testing::node_steps;
using Clock = std::chrono::steady_clock;

constexpr float HOST_RATE = 44100.0f;
// -6 dB, the default send level, of the host's 0.5.
constexpr double SENT_AMPLITUDE = 0.5 * 0.501187;
// The host's tone. Not a multiple of 50 or 100 Hz: a lost 20 ms packet or 10 ms block of it
// moves its phase (by half and a quarter of a cycle), as does a single lost 48 kHz sample
// (by 7.7 degrees), so the decoded audio shows each of them.
constexpr double TONE_HZ = 1025.0;
// What a continuous tone through Opus at 256 kbit/s stays within: ten times and more what
// the codec leaves (about 0.0005 radians and -57 dB), so that its fine detail, which differs
// between the CPU paths libopus takes, plays no part. Each fault above breaks at least one
// of them several times over.
constexpr double PHASE_STEP_LIMIT = 0.01;  // radians, 0.6 degrees
constexpr double RESIDUAL_LIMIT = 0.01;    // -40 dB of the tone
// 48 kHz frames of one packet: the windows the tone is fitted in.
constexpr std::size_t PACKET_FRAMES = 960;
// The first packet whose tone is judged: half a second in, past the fade-in and the codec's
// start.
constexpr std::size_t FIRST_JUDGED = 25;

NodeTarget node_target(const std::string& addr) {
    return {.addr = addr, .join_code = "join-7", .cert_pem = testing::TestPki::get().ca_pem};
}

// The plug-in with its host playing the tone in blocks of the given length.
struct Live {
    explicit Live(float rate = HOST_RATE, std::chrono::microseconds block = 10ms)
        : audio(plugin, rate, testing::sine(TONE_HZ), block) {}

    Streamer& streamer() { return plugin.streamer(); }
    StreamShared& shared() { return plugin.stream_shared(); }
    StreamStatus status() { return streamer().status(); }
    std::string prefix() const { return "[" + std::to_string(plugin.instance_number()) + "] "; }
    bool status_becomes(const StreamStatus& wanted, std::chrono::milliseconds timeout = 20s) {
        return eventually([&] { return status() == wanted; }, timeout);
    }
    bool streaming() { return status_becomes({StreamStatus::Streaming{}}); }

    StreamPlugin plugin;
    HostAudio audio;  // stops before the plug-in goes
};

bool wait_for_datagrams(const TestNode& node, std::size_t n, std::size_t connection = 0) {
    return node.wait_for(
        [&](const NodeRecord& record) {
            return std::count_if(record.datagrams.begin(), record.datagrams.end(),
                                 [&](const auto& d) { return d.connection == connection; }) >=
                   static_cast<std::ptrdiff_t>(n);
        },
        20s);
}

// The datagrams of one connection, checked as one session's numbered audio packets: kind
// 0x01, sequence from 0 in steps of 1, sample position in steps of 960, none larger than
// limit. Returns the decoded interleaved audio.
std::vector<float> check_session(const NodeRecord& record, std::size_t connection,
                                 std::size_t limit = 1288) {
    testing::Decoder decoder;
    std::vector<float> audio;
    std::uint32_t expected = 0;
    for (const auto& datagram : record.datagrams) {
        if (datagram.connection != connection) continue;
        const testing::AudioPacket packet = testing::parse_datagram(datagram.bytes);
        EXPECT_EQ(packet.kind, 0x01);
        EXPECT_EQ(packet.sequence, expected);
        EXPECT_EQ(packet.sample_position, 960ull * expected);
        EXPECT_LE(datagram.bytes.size(), limit);
        EXPECT_TRUE(decoder.decode(packet.payload, audio)) << packet.sequence;
        ++expected;
    }
    return audio;
}

// The tone in the left channel of decoded audio, over 0.2 s from the given frame.
testing::ToneReading tone_at(const std::vector<float>& audio, std::size_t first_frame,
                             double frequency) {
    const auto left = testing::channel(audio, 2, 0, first_frame, 9600);
    return testing::read_tone(left, 48000.0, frequency);
}

// The host's tone fitted packet by packet in the left channel of decoded audio, from
// FIRST_JUDGED to the packet before the last; window w is packet FIRST_JUDGED + w.
testing::ToneContinuity continuity_of(const std::vector<float>& audio) {
    const std::size_t first = FIRST_JUDGED * PACKET_FRAMES;
    const std::size_t frames = audio.size() / 2;
    if (frames < first + 2 * PACKET_FRAMES) return {};
    const auto left = testing::channel(audio, 2, 0, first, frames - first - PACKET_FRAMES);
    return testing::tone_continuity(left, 48000.0, TONE_HZ, PACKET_FRAMES);
}

void expect_continuous_tone(const std::vector<float>& audio) {
    ASSERT_GE(audio.size() / 2, 48000u) << "less than a second of audio";
    const testing::ToneContinuity tone = continuity_of(audio);
    EXPECT_LT(tone.worst_phase_step, PHASE_STEP_LIMIT)
        << "phase jump before packet " << tone.worst_phase_window + FIRST_JUDGED;
    EXPECT_LT(tone.worst_residual, RESIDUAL_LIMIT)
        << "in packet " << tone.worst_residual_window + FIRST_JUDGED;
    EXPECT_NEAR(tone.smallest_amplitude, SENT_AMPLITUDE, 0.03);
}

// The audio with `frames` frames taken out from the given frame on.
std::vector<float> without(std::vector<float> audio, std::size_t first_frame, std::size_t frames) {
    const auto at = audio.begin() + static_cast<std::ptrdiff_t>(2 * first_frame);
    audio.erase(at, at + static_cast<std::ptrdiff_t>(2 * frames));
    return audio;
}

TEST(Stream, SendsTheTracksAudioAsNumberedOpusDatagrams) {
    TestNode node;
    StreamPlugin plugin;
    // A 3 kHz tone left in the ring by the audio thread before this session: never sent.
    plugin.initialize(HOST_RATE);
    plugin.capture().shared().streaming.store(true);
    for (int i = 0; i < 20; ++i) {
        std::vector<float> left(441), right(441);
        testing::sine(3000.0)(static_cast<std::uint64_t>(i) * 441, HOST_RATE, left, right);
        float* channels[] = {left.data(), right.data()};
        plugin.process(AudioBlock{channels, 441});
    }
    plugin.capture().shared().streaming.store(false);

    const LogCursor log;
    HostAudio audio(plugin, HOST_RATE, testing::sine(TONE_HZ));
    Streamer& streamer = plugin.streamer();
    streamer.connect({ConnectTarget::Node{node_target(node.addr())}});
    ASSERT_TRUE(
        eventually([&] { return streamer.status() == StreamStatus{StreamStatus::Streaming{}}; }));
    ASSERT_TRUE(wait_for_datagrams(node, 100));
    streamer.disconnect();

    const NodeRecord record = node.record();
    ASSERT_EQ(record.hellos.size(), 1u);
    EXPECT_EQ(record.hellos[0], R"({"type":"hello","protocol_version":1,"token":"join-7"})");
    const std::vector<float> decoded = check_session(record, 0);
    ASSERT_GE(decoded.size(), 100u * 1920);

    // About 50 a second, paced by the host's audio.
    const auto span = record.datagrams.back().arrival - record.datagrams.front().arrival;
    const double per_second = static_cast<double>(record.datagrams.size() - 1) /
                              std::chrono::duration<double>(span).count();
    EXPECT_GT(per_second, 40.0);
    EXPECT_LT(per_second, 60.0);

    EXPECT_LT(tone_at(decoded, 0, 3000.0).amplitude, 0.005);
    const testing::ToneReading tone = tone_at(decoded, 48000, TONE_HZ);
    EXPECT_NEAR(tone.amplitude, SENT_AMPLITUDE, 0.03);
    EXPECT_EQ(tone.peak_hz, TONE_HZ);
    expect_continuous_tone(decoded);
    // The check sees a lost packet and a single lost sample in this very audio.
    ASSERT_GE(decoded.size() / 2, 100 * PACKET_FRAMES);
    const testing::ToneContinuity lost_packet =
        continuity_of(without(decoded, 60 * PACKET_FRAMES, PACKET_FRAMES));
    EXPECT_GT(lost_packet.worst_phase_step, 10 * PHASE_STEP_LIMIT);
    const testing::ToneContinuity lost_sample =
        continuity_of(without(decoded, 60 * PACKET_FRAMES + 480, 1));
    EXPECT_GT(lost_sample.worst_phase_step, 3 * PHASE_STEP_LIMIT);
    EXPECT_GT(lost_sample.worst_residual, 3 * RESIDUAL_LIMIT);

    EXPECT_EQ(plugin.stream_shared().packets_sent.load(), record.datagrams.size());
    const std::string prefix = "[" + std::to_string(plugin.instance_number()) + "] ";
    EXPECT_TRUE(log.contains(prefix + "Streaming to " + node.addr() + " (host 44100 Hz, RTT "))
        << log.text();
}

TEST(Stream, PacketsFitTheDatagramsTheNodeTakes) {
    NodeOptions small;
    small.max_datagram_frame_size = 300;
    TestNode node(small);
    Live live;
    live.streamer().connect({ConnectTarget::Node{node_target(node.addr())}});
    ASSERT_TRUE(wait_for_datagrams(node, 60));
    EXPECT_EQ(live.status(), StreamStatus{StreamStatus::Streaming{}});
    live.streamer().disconnect();
    const std::vector<float> decoded = check_session(node.record(), 0, 300);
    EXPECT_EQ(tone_at(decoded, 48000, TONE_HZ).peak_hz, TONE_HZ);

    // A node that takes no datagrams leaves no room for a packet.
    NodeOptions none;
    none.max_datagram_frame_size = std::nullopt;
    TestNode deaf(none);
    const LogCursor log;
    live.streamer().connect({ConnectTarget::Node{node_target(deaf.addr())}});
    const std::string opus_text = OpusError{OPUS_BAD_ARG}.text();
    ASSERT_TRUE(live.status_becomes({StreamStatus::Failed{opus_text}}));
    EXPECT_TRUE(log.contains(live.prefix() + "Stopped: " + opus_text)) << log.text();
    EXPECT_TRUE(deaf.record().datagrams.empty());
}

TEST(Stream, FollowsTheHostRateAndFailsOnOneItCannotTake) {
    TestNode node;
    Live live;
    const LogCursor log;
    live.streamer().connect({ConnectTarget::Node{node_target(node.addr())}});
    ASSERT_TRUE(wait_for_datagrams(node, 25));
    live.audio.set_rate(48000.0f);
    ASSERT_TRUE(log.wait_for(live.prefix() + "Host sample rate 44100 -> 48000 Hz\n"));
    const std::size_t before = node.record().datagrams.size();
    ASSERT_TRUE(wait_for_datagrams(node, before + 25));

    live.audio.set_rate(0.0f);
    const std::string refused =
        "unsupported sample rate 0 Hz: " + Resampler::create(0).error().text();
    ASSERT_TRUE(live.status_becomes({StreamStatus::Failed{refused}}));

    const std::string text = log.text();
    const std::string change = live.prefix() + "Host sample rate 44100 -> 48000 Hz";
    EXPECT_EQ(text.find(change), text.rfind(change));  // once
    EXPECT_NE(text.find(live.prefix() + "Host sample rate 48000 -> 0 Hz"), std::string::npos);
    EXPECT_NE(text.find(live.prefix() + "Stopped: " + refused), std::string::npos);
    // One session throughout: the numbering runs on across the change.
    check_session(node.record(), 0);
}

TEST(Stream, ANodeEndingTheSessionEndsTheRunWithItsReason) {
    TestNode node;
    Live live;
    for (const auto& [reason, text] : testing::END_REASON_TEXTS) {
        const LogCursor log;
        node.set_script({steps::await_hello(), steps::welcome(), steps::await_datagrams(3),
                         steps::close(2, reason)});
        live.streamer().connect({ConnectTarget::Node{node_target(node.addr())}});
        ASSERT_TRUE(live.status_becomes({StreamStatus::Ended{text}})) << reason;
        EXPECT_TRUE(log.contains(live.prefix() + "Ended: " + text + "\n")) << log.text();
        EXPECT_FALSE(live.plugin.capture().shared().streaming.load());
    }
}

// Lines of the log for one instance, matched in order; an expected line ending in "*" is
// matched as a prefix.
void expect_lines(const std::vector<std::string>& seen, const std::vector<std::string>& wanted) {
    ASSERT_EQ(seen.size(), wanted.size()) << ::testing::PrintToString(seen);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (wanted[i].ends_with('*')) {
            EXPECT_TRUE(seen[i].starts_with(wanted[i].substr(0, wanted[i].size() - 1))) << seen[i];
        } else {
            EXPECT_EQ(seen[i], wanted[i]);
        }
    }
}

TEST(Stream, ARestartingNodeIsAskedForAgainAsAResumedSession) {
    TestNode node;
    testing::LinkedAccount service;
    service.server.script("POST", "/v1/session", testing::session_reply(node.addr()));
    node.set_script(
        {steps::await_hello(), steps::welcome(), steps::await_datagrams(5), steps::close(3, "")});
    const LogCursor log;
    Live live;
    live.streamer().connect({ConnectTarget::Account{service.account}});
    ASSERT_TRUE(
        live.status_becomes({StreamStatus::Reconnecting{"The Tonvera server is restarting.", 1}}));
    node.set_script({steps::await_hello(), steps::welcome()});
    ASSERT_TRUE(wait_for_datagrams(node, 5, 1));
    EXPECT_EQ(live.status(), StreamStatus{StreamStatus::Streaming{}});
    live.streamer().disconnect();
    // The run's counters span its attempts: the first connection's packets still count.
    ASSERT_TRUE(node.wait_for([](const NodeRecord& r) { return !r.closes.empty(); }, 5s));
    EXPECT_GE(live.shared().packets_sent.load(), node.record().datagrams.size());

    const std::vector<std::string> bodies = service.session_bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1], "{\n  \"resume\": true\n}");
    EXPECT_EQ(bodies[1].size(), 20u);
    check_session(node.record(), 1);  // the new session numbers from 0 again

    // The run's log lines in order, each with the instance's number.
    const std::string n = live.prefix();
    const std::string url = service.server.url();
    expect_lines(testing::instance_lines(log, live.plugin.instance_number()),
                 {"INFO  " + n + "Connect: asking " + url + " for a session",
                  "INFO  " + n + "Session: streaming to " + node.addr(),
                  "INFO  " + n + "Streaming to " + node.addr() + " (host 44100 Hz, RTT *",
                  "WARN  " + n + "Retry 1 in 1.*",
                  "INFO  " + n + "Session: streaming to " + node.addr() + " (resuming)",
                  "INFO  " + n + "Streaming to " + node.addr() + " (host 44100 Hz, RTT *",
                  "INFO  " + n + "Disconnect"});
}

TEST(Stream, ASilentNodeIsRetriedAfterTheIdleTimeOutAndAStopCutsTheWaitShort) {
    NodeOptions options;
    options.idle_timeout = 600ms;
    options.script = {steps::await_hello(), steps::welcome(), steps::go_silent()};
    TestNode node(options);
    Live live;
    live.streamer().connect({ConnectTarget::Node{node_target(node.addr())}});
    ASSERT_TRUE(live.streaming());
    std::optional<StreamStatus::Reconnecting> retry;
    ASSERT_TRUE(eventually([&] {
        const StreamStatus status = live.status();
        if (const auto* r = std::get_if<StreamStatus::Reconnecting>(&status.value)) retry = *r;
        return retry.has_value();
    }));
    EXPECT_EQ(retry->attempt, 1u);
    EXPECT_TRUE(retry->message.starts_with("Lost the connection to the node (")) << retry->message;
    EXPECT_FALSE(live.plugin.capture().shared().streaming.load());

    const LogCursor log;
    const auto start = Clock::now();
    live.streamer().disconnect();
    EXPECT_LT(Clock::now() - start, 500ms);
    EXPECT_EQ(live.status(), StreamStatus{StreamStatus::Idle{}});
    EXPECT_EQ(testing::instance_lines(log, live.plugin.instance_number()),
              std::vector<std::string>{"INFO  " + live.prefix() + "Disconnect"});
}

TEST(Stream, LossThroughTheRelayIsCountedAndTheStreamGoesOn) {
    TestNode node;
    testing::UdpRelay relay("127.0.0.1", node.port(), 7);
    relay.set_drop_rate(0.1);
    Live live;
    live.streamer().connect({ConnectTarget::Node{node_target(relay.addr())}});
    ASSERT_TRUE(wait_for_datagrams(node, 150));
    // Loss is declared once later packets are acknowledged: let a few more go out.
    const std::uint64_t sent_then = live.shared().packets_sent.load();
    const std::size_t received_then = node.record().datagrams.size();
    ASSERT_TRUE(wait_for_datagrams(node, received_then + 25));
    EXPECT_EQ(live.status(), StreamStatus{StreamStatus::Streaming{}});
    const std::uint64_t lost = live.shared().packets_lost.load();
    const std::uint64_t missing = sent_then - received_then;
    EXPECT_GT(missing, 0u);
    EXPECT_GE(lost, missing / 2) << "missing " << missing;
    EXPECT_LE(lost, missing * 2 + 10) << "missing " << missing;
    live.streamer().disconnect();
}

TEST(Stream, EveryPacketGoesOutOverADelayedPathAndAfterAStall) {
    // Large host blocks hand the streaming thread several packets at once, and a stalled
    // thread a second of them: more than pacing and the congestion window let out at once.
    // The relay only delays, so every packet sent arrives, in order.
    struct Case {
        const char* what;
        std::chrono::milliseconds one_way;
        std::size_t block_frames;
        bool stall;
    };
    const Case cases[] = {
        {"25 ms each way, blocks of 2048 frames", 25ms, 2048, false},
        {"25 ms each way, blocks of 8192 frames", 25ms, 8192, false},
        {"50 ms each way, blocks of 2048 frames", 50ms, 2048, false},
        {"50 ms each way, blocks of 8192 frames", 50ms, 8192, false},
        {"100 ms each way, blocks of 2048 frames", 100ms, 2048, false},
        {"100 ms each way, blocks of 8192 frames", 100ms, 8192, false},
        {"no delay, the streaming thread stalled for 1 s", 0ms, 441, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestNode node;
        testing::UdpRelay relay("127.0.0.1", node.port());
        relay.set_delay(c.one_way);
        Live live(HOST_RATE, std::chrono::microseconds(std::lround(
                                 static_cast<double>(c.block_frames) * 1e6 / HOST_RATE)));
        live.streamer().connect({ConnectTarget::Node{node_target(relay.addr())}});
        ASSERT_TRUE(wait_for_datagrams(node, 50));
        if (c.stall) {
            ASSERT_TRUE(testing::stall_thread("tonvera-stream", 1s));
        }
        ASSERT_TRUE(wait_for_datagrams(node, 150));
        // Nothing failed before the network, and the ring lost nothing.
        EXPECT_EQ(live.shared().send_failures.load(), 0u);
        EXPECT_EQ(live.plugin.capture().shared().dropped_frames.load(), 0u);

        live.streamer().disconnect();
        ASSERT_TRUE(node.wait_for([](const NodeRecord& r) { return !r.closes.empty(); }, 5s));
        const NodeRecord record = node.record();
        EXPECT_EQ(record.datagrams.size(), live.shared().packets_sent.load());
        // Numbered without a gap, and the tone runs on without a break.
        expect_continuous_tone(check_session(record, 0));
    }
}

TEST(Stream, AudioGoesOnOverTheSameConnectionAfterALossBurstAndAnOutage) {
    // 4 s of 20 % loss, then 1 s with nothing getting through: a burst that takes every
    // packet in flight. The connection must probe its way back once the path returns, not
    // sit on a full congestion window until the idle time-out ends it.
    TestNode node;
    testing::UdpRelay relay("127.0.0.1", node.port(), 3);
    relay.set_delay(25ms);
    Live live(HOST_RATE, std::chrono::microseconds(std::lround(512 * 1e6 / HOST_RATE)));
    live.streamer().connect({ConnectTarget::Node{node_target(relay.addr())}});
    ASSERT_TRUE(wait_for_datagrams(node, 50));
    const auto path_back =
        relay.play({{.length = 4s, .loss = 0.2}, {.length = 1s, .outage = true}}, 5);

    // A probe time-out grown by the burst may take a second or two; the lock-up never sends
    // again on this connection, and its idle time-out (10 s) would show as a second one.
    const auto arrived_after = [&](const NodeRecord& record, Clock::time_point at) {
        return std::count_if(record.datagrams.begin(), record.datagrams.end(),
                             [&](const auto& d) { return d.connection == 0 && d.arrival > at; });
    };
    ASSERT_TRUE(node.wait_for(
        [&](const NodeRecord& r) { return arrived_after(r, path_back) > 0; },
        std::chrono::duration_cast<std::chrono::milliseconds>(path_back - Clock::now() + 8s)))
        << "nothing arrived on the connection after the path came back";
    NodeRecord record = node.record();
    const auto first = std::find_if(record.datagrams.begin(), record.datagrams.end(),
                                    [&](const auto& d) { return d.arrival > path_back; });
    const auto resumed =
        std::chrono::duration_cast<std::chrono::milliseconds>(first->arrival - path_back);
    ::testing::Test::RecordProperty("resumed_ms", static_cast<int>(resumed.count()));
    EXPECT_EQ(first->connection, 0u);
    EXPECT_LT(resumed, 5s);

    // And the stream runs on from there, on the same connection, Streaming throughout.
    ASSERT_TRUE(node.wait_for(
        [&](const NodeRecord& r) { return arrived_after(r, path_back) >= 100; }, 20s));
    EXPECT_EQ(live.status(), StreamStatus{StreamStatus::Streaming{}});
    record = node.record();
    EXPECT_EQ(record.connections, 1u);
    EXPECT_TRUE(record.closes.empty());
    live.streamer().disconnect();
}

TEST(Stream, AStallOfTheStreamingThreadInsideLossLosesNothingAtTheSender) {
    // 100 ms each way with 2 % loss: after 3.5 s of a stalled thread, 175 packets go to the
    // connection at once, and its window must let them out before they age in its queue.
    TestNode node;
    testing::UdpRelay relay("127.0.0.1", node.port(), 9);
    relay.set_delay(100ms);
    relay.set_drop_rate(0.02);
    Live live;
    live.streamer().connect({ConnectTarget::Node{node_target(relay.addr())}});
    ASSERT_TRUE(wait_for_datagrams(node, 50));
    ASSERT_TRUE(testing::stall_thread("tonvera-stream", 3500ms));
    const std::size_t received_then = node.record().datagrams.size();
    ASSERT_TRUE(wait_for_datagrams(node, received_then + 250));
    // The ring gives its slots back while the backlog is converted, so the audio thread
    // never runs out of room. Whether the connection then lets the burst out before it ages
    // depends on the relay's and the node's threads keeping real time too, which an
    // instrumented build on a machine with every core busy cannot promise.
    EXPECT_EQ(live.plugin.capture().shared().dropped_frames.load(), 0u);
#if !defined(__SANITIZE_THREAD__)
    EXPECT_EQ(live.shared().send_failures.load(), 0u);
#endif
    EXPECT_EQ(node.record().connections, 1u);
    live.streamer().disconnect();
}

TEST(Stream, ANodeRestartedOnItsPortIsReachedAgain) {
    NodeOptions options;
    options.idle_timeout = 600ms;
    auto node = std::make_unique<TestNode>(options);
    const std::uint16_t port = node->port();
    Live live;
    live.streamer().connect({ConnectTarget::Node{node_target(node->addr())}});
    ASSERT_TRUE(wait_for_datagrams(*node, 10));
    node.reset();
    options.port = port;
    node = std::make_unique<TestNode>(options);
    ASSERT_TRUE(wait_for_datagrams(*node, 10));
    EXPECT_EQ(live.status(), StreamStatus{StreamStatus::Streaming{}});
    live.streamer().disconnect();
    check_session(node->record(), 0);
}

TEST(Stream, ADisconnectBeforeTheWelcomeAbandonsTheAttemptAtOnce) {
    // One node takes the hello and never answers it; the other is behind a black hole, so the
    // QUIC handshake itself never completes.
    NodeOptions mute_options;
    mute_options.script = {steps::await_hello()};
    TestNode mute(mute_options);
    TestNode hidden;
    testing::UdpRelay hole("127.0.0.1", hidden.port());
    hole.set_black_hole(true);
    struct Case {
        const char* phase;
        std::string addr;
        std::function<bool()> under_way;
    };
    const Case cases[] = {
        {"hello sent", mute.addr(),
         [&] { return mute.wait_for([](const NodeRecord& r) { return !r.hellos.empty(); }, 10s); }},
        {"handshake", hole.addr(),
         [&] { return eventually([&] { return hole.counts().dropped > 0; }); }},
    };
    Live live;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        const LogCursor log;
        live.streamer().connect({ConnectTarget::Node{node_target(c.addr)}});
        ASSERT_TRUE(c.under_way());
        EXPECT_EQ(live.status(), StreamStatus{StreamStatus::Connecting{}});
        const auto start = Clock::now();
        live.streamer().disconnect();
        // One 20 ms step; a stop that went unheard would wait out the step's 5 s limit.
        EXPECT_LT(Clock::now() - start, 2500ms);
        EXPECT_EQ(live.status(), StreamStatus{StreamStatus::Idle{}});
        EXPECT_FALSE(live.plugin.capture().shared().streaming.load());
        const std::string n = live.prefix();
        EXPECT_EQ(testing::instance_lines(log, live.plugin.instance_number()),
                  (std::vector<std::string>{"INFO  " + n + "Connect: " + c.addr,
                                            "INFO  " + n + "Disconnect"}));
    }
    // The abandoned attempt's close is sent at once (the node would otherwise wait out its 10 s
    // idle time-out), and it is not the streaming session's.
    ASSERT_TRUE(mute.wait_for([](const NodeRecord& r) { return !r.closes.empty(); }, 5s));
    EXPECT_EQ(mute.record().closes.at(0).code, 0u);
    EXPECT_EQ(mute.record().closes.at(0).reason, "");
    EXPECT_TRUE(mute.record().datagrams.empty());
}

TEST(Stream, DisconnectAndTeardownCloseTheConnectionAsTheNodeSeesIt) {
    TestNode node;
    // The editor object outlives the plug-in in the format layer, and with it the streamer.
    std::unique_ptr<FormatEditor> editor;
    Streamer* streamer = nullptr;
    {
        Live live;
        editor = live.plugin.editor();
        streamer = &live.plugin.streamer();
        const LogCursor log;
        streamer->connect({ConnectTarget::Node{node_target(node.addr())}});
        ASSERT_TRUE(wait_for_datagrams(node, 10));
        const auto start = Clock::now();
        streamer->disconnect();
        // The close waits 1 s at most; a disconnect that went unheard would never return.
        EXPECT_LT(Clock::now() - start, 5s);
        ASSERT_TRUE(node.wait_for([](const NodeRecord& r) { return r.closes.size() == 1; }, 5s));
        EXPECT_TRUE(log.contains(live.prefix() + "Disconnect\n"));

        // The plug-in goes while it streams: its teardown stops the run first.
        streamer->connect({ConnectTarget::Node{node_target(node.addr())}});
        ASSERT_TRUE(wait_for_datagrams(node, 10, 1));
    }
    EXPECT_EQ(streamer->status(), StreamStatus{StreamStatus::Idle{}});
    EXPECT_TRUE(streamer->shared().take_reader().has_value());
    ASSERT_TRUE(node.wait_for([](const NodeRecord& r) { return r.closes.size() == 2; }, 5s));
    for (const auto& close : node.record().closes) {
        EXPECT_TRUE(close.application);
        EXPECT_EQ(close.code, 0u);
        EXPECT_EQ(close.reason, "plugin disconnected");
    }
}

}  // namespace
}  // namespace tonvera
