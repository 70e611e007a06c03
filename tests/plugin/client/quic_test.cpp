// The QUIC connection against the test node, below the control protocol: datagram sizes,
// loss, closes in both directions and their classification.
#include "plugin/client/quic.hpp"

#include "plugin/client/close.hpp"
#include "plugin/client/config.hpp"
#include "tests/fakes/node/test_node.hpp"
#include "tests/fakes/relay/udp_relay.hpp"
#include "tests/support/alloc_counter.hpp"
#include "tests/support/coroutine.hpp"

#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tonvera::client {
namespace {

using namespace std::chrono_literals;
using testing::NodeOptions;
using testing::NodeRecord;
using testing::TestNode;
namespace steps = testing::node_steps;

struct Rig {
    asio::io_context io;
    std::optional<QuicConnection> conn;

    // Connects to 127.0.0.1:port trusting the test CA and waits for the handshake; adjust
    // may change the settings first.
    void connect(std::uint16_t port, std::function<void(ClientConfig&)> adjust = {}) {
        NodeTarget target;
        target.cert_pem = testing::TestPki::get().ca_pem;
        auto config = client_config(target);
        ASSERT_TRUE(config.has_value());
        if (adjust) adjust(*config);
        asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
        const asio::ip::udp::endpoint peer(asio::ip::make_address("127.0.0.1"), port);
        auto started = QuicConnection::start(std::move(socket), peer, "127.0.0.1", *config);
        ASSERT_TRUE(started.has_value()) << started.error();
        conn.emplace(std::move(*started));
        auto up = testing::run_for(io, conn->established());
        ASSERT_TRUE(up && up->has_value()) << (up ? up->error().description : "time-out");
    }

    // Opens the control stream and sends a frame, so that the node's script can go on.
    void hello() {
        auto stream = conn->open_stream();
        ASSERT_TRUE(stream.has_value()) << stream.error();
        stream_.emplace(std::move(*stream));
        const std::uint8_t frame[] = {0, 0, 0, 2, 'h', 'i'};
        auto wrote = testing::run_for(io, stream_->send.write_some(frame));
        ASSERT_TRUE(wrote && wrote->has_value());
    }

    // The hello and the node's first reply, as a session begins. By then the node has
    // confirmed the handshake: before that, QUIC sends a close in a Handshake packet too,
    // where it carries no application code.
    void exchange() {
        hello();
        std::uint8_t reply[1];
        auto read = testing::run_for(io, stream_->receive.read_some(reply));
        ASSERT_TRUE(read && read->has_value() && **read == 1);
    }

    // Lets the connection run (packets, timers) until pred holds, at most limit.
    template <class Pred>
    bool run_until(Pred pred, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!pred() && std::chrono::steady_clock::now() < deadline) {
            io.run_one_for(10ms);
        }
        return pred();
    }

    std::optional<QuicStream> stream_;
};

TEST(Quic, MaxDatagramSizeFollowsThePeerAndThePath) {
    // The peer's frame limit less the frame's type and length; else the path's current size
    // (1200 bytes at first, raised by path MTU discovery) less the packet's overhead; and
    // never more than a slot of the send queue holds, the largest audio datagram.
    struct Case {
        std::uint64_t advertised;
        std::size_t settles_at;
    };
    for (const Case c : {Case{100, 97}, Case{1200, 1197}, Case{1250, 1247}, Case{65535, 1288}}) {
        NodeOptions options;
        options.max_datagram_frame_size = c.advertised;
        TestNode node(options);
        Rig rig;
        rig.connect(node.port());
        const auto settled = [&] { return rig.conn->max_datagram_size() == c.settles_at; };
        ASSERT_TRUE(rig.run_until(settled, 5s))
            << c.advertised << ": " << rig.conn->max_datagram_size().value_or(0);
        // The size reckons with the longest packet number, so a datagram of exactly that size
        // always fits, whatever packet it lands in.
        const std::vector<std::uint8_t> fits(*rig.conn->max_datagram_size(), 0xa5);
        EXPECT_TRUE(rig.conn->send_datagram(fits));
        EXPECT_TRUE(rig.run_until([&] { return node.record().datagrams.size() == 1; }, 5s));
        EXPECT_EQ(node.record().datagrams.at(0).bytes, fits);
        // Larger would never fit: refused at once rather than blocking those behind it.
        EXPECT_FALSE(rig.conn->send_datagram(std::vector<std::uint8_t>(fits.size() + 1)));
    }
}

TEST(Quic, NoDatagramsWhenThePeerTakesNone) {
    NodeOptions options;
    options.max_datagram_frame_size = std::nullopt;
    TestNode node(options);
    Rig rig;
    rig.connect(node.port());
    EXPECT_EQ(rig.conn->max_datagram_size(), std::nullopt);
    const std::uint8_t datagram[] = {1, 2, 3};
    EXPECT_FALSE(rig.conn->send_datagram(datagram));
    EXPECT_EQ(rig.conn->close_error(), std::nullopt);  // a refused datagram ends nothing
}

TEST(Quic, LostDatagramsAreCountedThroughALossyRelay) {
    TestNode node;
    testing::UdpRelay relay("127.0.0.1", node.port(), 7);
    Rig rig;
    rig.connect(relay.port());
    relay.set_drop_rate(0.3);
    constexpr int SENT = 150;
    int taken = 0;
    asio::steady_timer pace(rig.io);
    for (int i = 0; i < SENT; ++i) {
        const std::uint8_t datagram[] = {static_cast<std::uint8_t>(i)};
        if (rig.conn->send_datagram(datagram)) ++taken;
        pace.expires_after(2ms);
        rig.run_until([&] { return pace.expiry() <= std::chrono::steady_clock::now(); }, 50ms);
    }
    EXPECT_GT(taken, SENT * 9 / 10);
    ASSERT_TRUE(rig.run_until([&] { return rig.conn->stats().lost_packets > 10; }, 5s));
    const std::size_t received = node.record().datagrams.size();
    EXPECT_LT(received, static_cast<std::size_t>(taken));
    EXPECT_LE(rig.conn->stats().lost_packets, static_cast<std::uint64_t>(taken) - received);
    EXPECT_GT(rig.conn->stats().rtt, 0ns);
}

std::vector<std::uint8_t> numbered(std::size_t size, int number) {
    return std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(number));
}

TEST(Quic, DatagramsTheConnectionCannotSendAtOnceWaitAndGoInOrder) {
    // A hundred at once are more than the congestion window lets out on a path of 50 ms round
    // trip: the rest wait, and go out in order as acknowledgements open the window.
    TestNode node;
    testing::UdpRelay relay("127.0.0.1", node.port());
    relay.set_delay(25ms);
    Rig rig;
    rig.connect(relay.port());
    constexpr int COUNT = 100;
    for (int i = 0; i < COUNT; ++i) ASSERT_TRUE(rig.conn->send_datagram(numbered(1000, i))) << i;
    EXPECT_GT(rig.conn->stats().datagrams_waiting, 0u);
    ASSERT_TRUE(rig.run_until([&] { return node.record().datagrams.size() == COUNT; }, 10s))
        << node.record().datagrams.size();
    const NodeRecord record = node.record();
    for (int i = 0; i < COUNT; ++i) EXPECT_EQ(record.datagrams[i].bytes, numbered(1000, i));
    const QuicStats stats = rig.conn->stats();
    EXPECT_EQ(stats.datagrams_sent, static_cast<std::uint64_t>(COUNT));
    EXPECT_EQ(stats.datagrams_dropped, 0u);
    EXPECT_EQ(stats.datagrams_waiting, 0u);
}

TEST(Quic, AFullQueueAndTheConnectionsEndGiveUpWaitingDatagrams) {
    TestNode node;
    testing::UdpRelay relay("127.0.0.1", node.port());
    Rig rig;
    rig.connect(relay.port(), [](ClientConfig& config) { config.send_queue_slots = 8; });
    // Nothing is acknowledged any more: once the congestion window is full, datagrams wait.
    relay.set_black_hole(true);
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(rig.conn->send_datagram(numbered(1000, i)));
    QuicStats stats = rig.conn->stats();
    // A full queue makes room by giving up its oldest. Pacing may let some of the window
    // out while the loop runs, from the queue too, so the queue may end below full; but no
    // more than the window went out, and every datagram is accounted for.
    EXPECT_LE(stats.datagrams_waiting, 8u);
    EXPECT_LE(stats.datagrams_sent, 16u);
    EXPECT_GT(stats.datagrams_dropped, 0u);
    EXPECT_EQ(stats.datagrams_sent + stats.datagrams_waiting + stats.datagrams_dropped, 40u);

    // The connection's end gives up whatever still waits.
    const std::uint64_t sent = stats.datagrams_sent;
    rig.conn->close(0, "");
    stats = rig.conn->stats();
    EXPECT_EQ(stats.datagrams_waiting, 0u);
    EXPECT_EQ(stats.datagrams_sent, sent);
    EXPECT_EQ(stats.datagrams_dropped, 40u - sent);
    EXPECT_FALSE(rig.conn->send_datagram(numbered(10, 40)));
}

TEST(Quic, SendingAllocatesNothingPerDatagram) {
    TestNode node;
    Rig rig;
    rig.connect(node.port());
    asio::steady_timer pace(rig.io);
    const auto send_paced = [&](int first, int count) {
        for (int i = first; i < first + count; ++i) {
            (void)rig.conn->send_datagram(numbered(600, i));
            pace.expires_after(2ms);
            rig.run_until([&] { return pace.expiry() <= std::chrono::steady_clock::now(); }, 50ms);
        }
    };
    send_paced(0, 50);  // the pools of ngtcp2 and asio settle first
    std::size_t allocations = 0;
    {
        const std::vector<std::uint8_t> datagram = numbered(600, 7);
        testing::AllocationCounter counter;
        for (int i = 0; i < 200; ++i) {
            (void)rig.conn->send_datagram(datagram);
            pace.expires_after(2ms);
            rig.run_until([&] { return pace.expiry() <= std::chrono::steady_clock::now(); }, 50ms);
        }
        allocations = counter.allocations();
    }
    EXPECT_EQ(allocations, 0u);
    ASSERT_TRUE(rig.run_until([&] { return node.record().datagrams.size() == 250; }, 5s));
}

TEST(Quic, CloseReachesTheNodeWithCodeAndReason) {
    TestNode node;
    Rig rig;
    rig.connect(node.port());
    rig.exchange();
    rig.conn->close(0, "plugin disconnected");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(testing::run_for(rig.io, rig.conn->wait_closed(1s)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1100ms);
    ASSERT_TRUE(node.wait_for([](const NodeRecord& r) { return !r.closes.empty(); }, 2s));
    const testing::NodeClose close = node.record().closes.at(0);
    EXPECT_TRUE(close.application);
    EXPECT_EQ(close.code, 0u);
    EXPECT_EQ(close.reason, "plugin disconnected");
    // A close made by this side is never the node's end of the session.
    ASSERT_TRUE(close_reason(*rig.conn).has_value());
    EXPECT_TRUE(std::holds_alternative<CloseKind::Other>(close_reason(*rig.conn)->value));
}

TEST(Quic, DroppingAnOpenConnectionSendsAClose) {
    TestNode node;
    Rig rig;
    rig.connect(node.port());
    rig.exchange();
    rig.stream_.reset();
    rig.conn.reset();
    // Long before the node's 10 s idle time-out.
    ASSERT_TRUE(node.wait_for([](const NodeRecord& r) { return !r.closes.empty(); }, 2s));
    EXPECT_EQ(node.record().closes.at(0).code, 0u);
    EXPECT_EQ(node.record().closes.at(0).reason, "");
}

TEST(Quic, NodeClosesAreClassified) {
    struct Case {
        testing::NodeScript script;
        CloseKind expected;
    };
    const Case cases[] = {
        {{steps::await_hello(), steps::close(2, "idle")}, CloseKind::Ended{"idle"}},
        {{steps::await_hello(), steps::close(2, "bad\xFFutf8")}, CloseKind::Ended{"bad\uFFFDutf8"}},
        {{steps::await_hello(), steps::close(3, "restart")}, CloseKind::Restarting{}},
        {{steps::await_hello(), steps::close(7, "bye")},
         CloseKind::Other{"closed by peer: error 7: bye"}},
        // Streaming goes on until the node has what it wants, then it ends the session.
        {{steps::await_hello(), steps::await_datagrams(3), steps::close(2, "empty")},
         CloseKind::Ended{"empty"}},
    };
    for (const Case& c : cases) {
        NodeOptions options;
        options.script = c.script;
        TestNode node(options);
        Rig rig;
        rig.connect(node.port());
        EXPECT_EQ(close_reason(*rig.conn), std::nullopt);
        rig.hello();
        for (int i = 0; i < 3; ++i) {
            const std::uint8_t datagram[] = {1};
            EXPECT_TRUE(rig.conn->send_datagram(datagram));
        }
        ASSERT_TRUE(rig.run_until([&] { return close_reason(*rig.conn).has_value(); }, 5s));
        EXPECT_EQ(*close_reason(*rig.conn), c.expected);
    }
}

TEST(Quic, KeepAliveHoldsAnIdleConnectionOpen) {
    // The node forgets a connection after 3 s of silence; the client's pings every 2 s keep it.
    NodeOptions options;
    options.idle_timeout = 3s;
    TestNode node(options);
    Rig rig;
    rig.connect(node.port());
    EXPECT_FALSE(rig.run_until([&] { return close_reason(*rig.conn).has_value(); }, 5s));
    const std::uint8_t datagram[] = {1};
    EXPECT_TRUE(rig.conn->send_datagram(datagram));
    // The connection runs while the node is awaited: pacing may hold the datagram back.
    EXPECT_TRUE(rig.run_until([&] { return node.record().datagrams.size() == 1; }, 20s));
}

TEST(Quic, IdleTimeOutWhenTheNodeFallsSilent) {
    NodeOptions options;
    options.idle_timeout = 1s;
    options.script = {steps::await_hello(), steps::go_silent()};
    TestNode node(options);
    Rig rig;
    rig.connect(node.port());
    rig.hello();
    ASSERT_TRUE(rig.run_until([&] { return close_reason(*rig.conn).has_value(); }, 5s));
    EXPECT_EQ(*close_reason(*rig.conn), CloseKind{CloseKind::Other{"timed out"}});
    EXPECT_EQ(rig.conn->close_error()->kind, QuicCloseError::Kind::IdleTimeout);
}

}  // namespace
}  // namespace tonvera::client
