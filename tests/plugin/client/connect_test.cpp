// client::connect against the test node: trust, the handshake's outcomes, the limits,
// abandoning an attempt, and the welcomed connection's audio and close.
#include "plugin/client/connect.hpp"

#include "tests/fakes/node/test_node.hpp"
#include "tests/fakes/relay/udp_relay.hpp"
#include "tests/support/coroutine.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/thread_count.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>

#include <gtest/gtest.h>

namespace tonvera::client {
namespace {

using namespace std::chrono_literals;
using testing::NodeOptions;
using testing::NodeRecord;
using testing::TestNode;
using testing::TestPki;
namespace steps = testing::node_steps;

using Result = std::expected<NodeConnection, NodeError>;

// Builds a target that trusts only the given PEM text, by default the test CA, with the join code
// "join-1". Callers overwrite fields afterwards, for example setting cert_pem to nullopt to fall
// back to the system roots.
NodeTarget pinned(const std::string& addr, std::string pem = TestPki::get().ca_pem) {
    NodeTarget target;
    target.addr = addr;
    target.join_code = "join-1";
    target.cert_pem = std::move(pem);
    return target;
}

// Runs connect on the io_context for at most 20 s. A run that does not finish becomes a Connect
// error with a test-only text, so a hang shows up as a failed expectation instead of blocking the
// suite.
Result connect_now(asio::io_context& io, NodeTarget target) {
    auto result = testing::run_for(io, connect(std::move(target)), 20s);
    if (!result) return std::unexpected(NodeError::Connect{"test: connect did not finish"});
    return std::move(*result);
}

// Gives a printable outcome for assertion messages, so error() is read only when the result
// failed.
std::string error_text(const Result& result) {
    return result ? std::string("connected") : result.error().text();
}

// Each case must fail before the application exchange starts. Besides the expected error, the node
// must record no hello, so the join code is never sent to a node that fails certificate or
// protocol checks.
TEST(Connect, UntrustedNodesAreRefusedBeforeTheHello) {
    const TestPki& pki = TestPki::get();
    struct Case {
        const char* what;
        testing::CertAndKey node_certificate;
        std::string alpn;
        std::optional<std::string> pin;  // none: the system's public roots
        NodeError expected;
    };
    const std::string no_protocol =
        "Couldn't connect: the node did not agree on the application "
        "protocol tonvera/1";
    const Case cases[] = {
        {"self-signed, not pinned", pki.self_signed, "tonvera/1", std::nullopt,
         NodeError::NotTrusted{}},
        {"pinned to another CA", pki.localhost, "tonvera/1", pki.other_ca_pem,
         NodeError::NotTrusted{}},
        {"expired", pki.expired, "tonvera/1", pki.ca_pem, NodeError::NotTrusted{}},
        {"issued for another name", pki.other_name, "tonvera/1", pki.ca_pem,
         NodeError::NotTrusted{}},
        {"pinned text without a certificate", pki.localhost, "tonvera/1", pki.localhost.key_pem,
         NodeError::NotTrusted{}},
        {"another application protocol", pki.localhost, "other/1", pki.ca_pem,
         NodeError::Connect{"the node did not agree on the application protocol tonvera/1"}},
        {"no application protocol", pki.localhost, "", pki.ca_pem,
         NodeError::Connect{"the node did not agree on the application protocol tonvera/1"}},
    };
    for (const Case& c : cases) {
        NodeOptions options;
        options.certificate = c.node_certificate;
        options.alpn = c.alpn;
        TestNode node(options);
        NodeTarget target = pinned(node.addr());
        // pinned() first sets the test CA, and the case's pin then replaces it. A nullopt pin
        // leaves only the system's public roots.
        target.cert_pem = c.pin;
        asio::io_context io;
        const Result result = connect_now(io, target);
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error(), c.expected) << c.what << ": " << result.error().text();
        EXPECT_TRUE(node.record().hellos.empty()) << c.what;
    }
    // The Connect kind's text puts "Couldn't connect: " in front of its detail. That wording is
    // what a user sees for a protocol mismatch.
    EXPECT_EQ(NodeError(NodeError::Connect{"the node did not agree on the application protocol "
                                           "tonvera/1"})
                  .text(),
              no_protocol);
}

TEST(Connect, TrustedNodesAreWelcomed) {
    const TestPki& pki = TestPki::get();
    const testing::TempDir dir;
    testing::write_file(dir / "ca.pem", pki.ca_pem);
    TestNode node;
    const std::string port = std::to_string(node.port());
    // The last entry accepts brackets around an IPv4 literal together with a plus-signed port. All
    // four targets reach the same node, so the final hello count must equal the number of targets.
    const NodeTarget targets[] = {
        pinned(node.addr()),
        // A file wins over the pin, whose text is not even read.
        {.addr = "127.0.0.1:" + port,
         .join_code = "j",
         .cert_file = " " + (dir / "ca.pem").string() + " ",
         .cert_pem = "not PEM"},
        // A name is checked against the certificate's names; the address got from it is IPv4.
        pinned("localhost:" + port),
        pinned("[127.0.0.1]:+" + port),
    };
    for (const NodeTarget& target : targets) {
        asio::io_context io;
        const Result result = connect_now(io, target);
        EXPECT_TRUE(result.has_value()) << target.addr << ": " << error_text(result);
    }
    EXPECT_EQ(node.record().hellos.size(), std::size(targets));
}

// The test is skipped, not failed, when the test node cannot be created on ::1.
TEST(Connect, Ipv6Node) {
    NodeOptions options;
    options.host = "::1";
    std::unique_ptr<TestNode> node;
    try {
        node = std::make_unique<TestNode>(options);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    asio::io_context io;
    const Result result = connect_now(io, pinned(node->addr()));
    EXPECT_TRUE(result.has_value()) << error_text(result);
}

TEST(Connect, HandshakeOutcomes) {
    struct Welcomed {};
    struct Case {
        testing::NodeScript script;
        // The error, or the start of its text where the wording is the JSON reader's.
        std::variant<Welcomed, NodeError, std::string> expected;
    };
    const std::string too_large("\x00\x01\x00\x01", 4);  // announces 65537 bytes, sends none
    // Refusal codes map to their own kinds, and an unknown code becomes Refused carrying the
    // node's message. Close code 2 gives Ended with the reason, code 3 gives Restarted, and any
    // other code gives a Connect text with both code and reason. A hello coming back from the node
    // is Unexpected, shown in its debug form.
    const Case cases[] = {
        {{steps::await_hello(), steps::welcome(2)}, Welcomed{}},
        {{steps::await_hello(), steps::error("unsupported_version", "old")},
         NodeError::UnsupportedVersion{}},
        {{steps::await_hello(), steps::error("unauthorized", "who?")}, NodeError::Unauthorized{}},
        {{steps::await_hello(), steps::error("session_full", "full")}, NodeError::SessionFull{}},
        {{steps::await_hello(), steps::error("maintenance", "back soon")},
         NodeError::Refused{"back soon"}},
        {{steps::await_hello(),
          steps::send_frame(R"({"type":"hello","protocol_version":1,"token":"t"})")},
         NodeError::Unexpected{R"(Hello { protocol_version: 1, token: "t" })"}},
        {{steps::await_hello(), steps::send_raw(too_large)},
         NodeError::Connect{"control body is 65537 bytes, max 65536"}},
        {{steps::await_hello(), steps::send_frame("{not json")},
         "Couldn't connect: invalid control message: "},
        {{steps::await_hello(), steps::send_raw("\x00\x00"), steps::end_stream()},
         NodeError::Connect{"early eof"}},
        {{steps::await_hello(), steps::reset_stream(5)},
         NodeError::Connect{"the node reset the stream (error 5)"}},
        {{steps::await_hello(), steps::close(2, "idle")}, NodeError::Ended{"idle"}},
        {{steps::await_hello(), steps::close(3, "")}, NodeError::Restarted{}},
        {{steps::await_hello(), steps::close(7, "bye")},
         NodeError::Connect{"closed by peer: error 7: bye"}},
        // A refusal followed by the node's close is read as the close.
        {{steps::await_hello(), steps::error("session_full", ""), steps::close(2, "empty")},
         NodeError::Ended{"empty"}},
        {{steps::await_hello(), steps::error("unauthorized", ""), steps::close(3, "")},
         NodeError::Restarted{}},
    };
    for (const Case& c : cases) {
        NodeOptions options;
        options.script = c.script;
        TestNode node(options);
        NodeTarget target = pinned(node.addr());
        // The join code is padded with a space, a tab and a no-break space. The hello checked
        // below must carry the token as "code-7", trimmed of all three.
        target.join_code = " \tcode-7\u00A0";
        asio::io_context io;
        const Result result = connect_now(io, target);
        // Every script starts with await_hello, so each case must send exactly one hello, whatever
        // the outcome.
        ASSERT_EQ(node.record().hellos.size(), 1u);
        EXPECT_EQ(node.record().hellos[0],
                  R"({"type":"hello","protocol_version":1,"token":"code-7"})");
        if (std::holds_alternative<Welcomed>(c.expected)) {
            EXPECT_TRUE(result.has_value()) << error_text(result);
        } else if (const auto* error = std::get_if<NodeError>(&c.expected)) {
            ASSERT_FALSE(result.has_value()) << error->text();
            EXPECT_EQ(result.error(), *error) << result.error().text();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_TRUE(result.error().text().starts_with(std::get<std::string>(c.expected)))
                << result.error().text();
        }
    }
}

TEST(Connect, TheHelloGoesOnceOurSideOfTheHandshakeIsComplete) {
    // The relay keeps every packet the node sends once its handshake is done from the
    // client, its HANDSHAKE_DONE included: a client that waited for that confirmation would
    // never say hello. The node still welcomes it, but the welcome never arrives.
    TestNode node;
    testing::UdpRelay relay("127.0.0.1", node.port());
    relay.set_strip_one_rtt_to_client(true);
    asio::io_context io;
    std::optional<Result> result;
    asio::co_spawn(io, testing::optional_of(connect(pinned(relay.addr()))),
                   [&](std::exception_ptr, std::optional<Result> r) { result = std::move(r); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Steps the io_context by hand until a result arrives or the node has a hello. Stopping at the
    // hello lets the test see the hello sent while connect is still pending.
    while (!result && node.record().hellos.empty() && std::chrono::steady_clock::now() < deadline) {
        io.run_one_for(10ms);
    }
    // The message dereferences result only when the expectation fails, and at that point a result
    // exists.
    EXPECT_FALSE(result.has_value()) << error_text(*result);
    ASSERT_EQ(node.record().hellos.size(), 1u);
    EXPECT_EQ(node.record().hellos[0], R"({"type":"hello","protocol_version":1,"token":"join-1"})");
}

// These failures must come before any contact with a node. Parse and lookup errors carry the
// address text untrimmed, as typed. A missing certificate file is reported even though the address
// is well-formed.
TEST(Connect, AddressAndCertificateFileErrorsComeFirst) {
    const std::size_t threads_before = testing::thread_count();
    struct Case {
        NodeTarget target;
        NodeError expected;
    };
    const testing::TempDir dir;
    const std::string missing = (dir / "missing.pem").string();
    const Case cases[] = {
        {pinned(" 192.0.2.10 "), NodeError::BadAddress{" 192.0.2.10 "}},
        {pinned("nonexistent.invalid:4433 "), NodeError::Resolve{"nonexistent.invalid:4433 "}},
        // A lenient resolver reads "1.2.3" as an address; it is still no server name.
        {pinned(" 1.2.3:4433"), NodeError::BadAddress{" 1.2.3:4433"}},
        {{.addr = "127.0.0.1:9", .cert_file = missing},
         NodeError::CertFile{missing, "I/O error: No such file or directory"}},
    };
    for (const Case& c : cases) {
        asio::io_context io;
        const Result result = connect_now(io, c.target);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected) << result.error().text();
    }
    // The lookup threads have ended.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Polls for up to 5 s because the resolver threads may end a little after connect has
    // returned.
    while (testing::thread_count() > threads_before &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_LE(testing::thread_count(), threads_before);
}

TEST(Connect, LimitsRunOutAsNoAnswerAndNoResponse) {
    // Nobody answers on a bound port that is never read; a node that never replies to the hello.
    asio::io_context io;
    // Binding port 0 takes a free port. Keeping the socket open and never reading it means the
    // client's packets reach a port where nothing replies.
    asio::ip::udp::socket deaf(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    NodeOptions options;
    options.script = {steps::await_hello()};
    TestNode mute(options);
    const std::string deaf_addr = "127.0.0.1:" + std::to_string(deaf.local_endpoint().port());

    std::optional<Result> no_answer;
    std::optional<Result> no_response;
    const auto started = std::chrono::steady_clock::now();
    const auto spawn = [&](NodeTarget target, std::optional<Result>& into) {
        asio::co_spawn(
            io, testing::optional_of(connect(std::move(target))),
            [&into](std::exception_ptr, std::optional<Result> r) { into = std::move(r); });
    };
    spawn(pinned("  " + deaf_addr + "\t"), no_answer);
    spawn(pinned(mute.addr()), no_response);
    // Both attempts run at once on one io_context, so their limits overlap instead of adding up.
    // The elapsed-time checks below need both to settle between 5 s and 8 s after the start.
    while ((!no_answer || !no_response) && std::chrono::steady_clock::now() - started < 15s) {
        io.run_one_for(100ms);
    }
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(no_answer && no_response);
    ASSERT_FALSE(no_answer->has_value());
    // NoAnswer names the address without the blanks and tab it was given with at spawn.
    EXPECT_EQ(no_answer->error(), NodeError(NodeError::NoAnswer{deaf_addr}));
    ASSERT_FALSE(no_response->has_value());
    EXPECT_EQ(no_response->error(), NodeError(NodeError::NoResponse{}));
    EXPECT_GE(took, 5s);
    EXPECT_LT(took, 8s);
    // The node that got no answer hears that the client gave up, long before its idle time-out.
    EXPECT_TRUE(mute.wait_for([](const NodeRecord& r) { return !r.closes.empty(); }, 5s));
}

// Races connect against a watcher using operator ||. When the watcher finishes first, the connect
// coroutine is cancelled. The node must then see an application close with code 0 and an empty
// reason, well before its own idle time-out.
TEST(Connect, AbandonedAttemptClosesAtOnce) {
    using namespace asio::experimental::awaitable_operators;
    NodeOptions options;
    options.script = {steps::await_hello()};
    TestNode node(options);
    asio::io_context io;
    // The stop watcher wins as soon as the node has the hello, mid-handshake.
    auto stop_when_hello = [&]() -> asio::awaitable<void> {
        asio::steady_timer poll(io);
        while (node.record().hellos.empty()) {
            poll.expires_after(5ms);
            co_await poll.async_wait(asio::use_awaitable);
        }
    };
    auto raced = testing::run_for(io, [&]() -> asio::awaitable<bool> {
        auto first = co_await (connect(pinned(node.addr())) || stop_when_hello());
        // Index 1 is the watcher's alternative, so true means connect lost the race after the
        // hello was sent.
        co_return first.index() == 1;
    }());
    ASSERT_TRUE(raced);
    EXPECT_TRUE(*raced);
    // Long before the node's 10 s idle time-out.
    ASSERT_TRUE(node.wait_for([](const NodeRecord& r) { return !r.closes.empty(); }, 5s));
    const testing::NodeClose close = node.record().closes.at(0);
    EXPECT_TRUE(close.application);
    EXPECT_EQ(close.code, 0u);
    EXPECT_EQ(close.reason, "");
}

TEST(Connect, WelcomedConnectionSendsAudioAndCloses) {
    TestNode node;
    // Goes through a relay so that a black hole can be switched on and off later in the test.
    testing::UdpRelay relay("127.0.0.1", node.port());
    asio::io_context io;
    Result result = connect_now(io, pinned(relay.addr()));
    ASSERT_TRUE(result.has_value()) << error_text(result);
    NodeConnection& connection = *result;
    // A new connection's datagram buffer starts out all zero.
    EXPECT_TRUE(std::all_of(connection.datagram_buffer.begin(), connection.datagram_buffer.end(),
                            [](std::uint8_t b) { return b == 0; }));

    const std::uint8_t opus[] = {0xf8, 0xff, 0xfe};
    EXPECT_TRUE(connection.send_audio({1, 960, opus}));
    EXPECT_FALSE(connection.send_audio({2, 1920, {}}));  // an empty payload is never sent
    // A datagram that pacing holds back goes out from the connection's timer: the connection
    // runs while the node is awaited.
    const auto sent_by = std::chrono::steady_clock::now() + 20s;
    while (node.record().datagrams.empty() && std::chrono::steady_clock::now() < sent_by) {
        io.run_one_for(10ms);
    }
    ASSERT_EQ(node.record().datagrams.size(), 1u);
    // The whole datagram is compared byte for byte, so any change to how send_audio frames its
    // fields must be reflected here.
    const std::vector<std::uint8_t> expected = {0x01, 0, 0, 0,    1,    0,    0,    0,
                                                0,    0, 0, 0x03, 0xc0, 0xf8, 0xff, 0xfe};
    EXPECT_EQ(node.record().datagrams.at(0).bytes, expected);

    // What a black hole swallows is declared lost once later datagrams are acknowledged.
    asio::steady_timer pace(io);
    // Sends one datagram every 5 ms by running a timer to completion between sends. The io_context
    // keeps running meanwhile, so acknowledgements and loss detection are processed as the sends
    // go on.
    const auto send_paced = [&](std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t i = first; i < first + count; ++i) {
            (void)connection.send_audio({i, i * 960ull, opus});
            pace.expires_after(5ms);
            testing::run_for(io, pace.async_wait(asio::use_awaitable));
        }
    };
    // Twenty datagrams vanish in the hole, then twenty more get through. The acknowledgements for
    // the later ones are what let the earlier twenty be counted as lost.
    relay.set_black_hole(true);
    send_paced(10, 20);
    relay.set_black_hole(false);
    send_paced(30, 20);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (connection.stats().lost_packets < 20 && std::chrono::steady_clock::now() < deadline) {
        io.run_one_for(10ms);
    }
    EXPECT_GE(connection.stats().lost_packets, 20u);
    EXPECT_LE(connection.stats().lost_packets, 22u);  // at most a tail sent as the hole closed

    const auto started = std::chrono::steady_clock::now();
    // close() is run to completion and must not wait long for the node to answer. The node then
    // records the close with the reason the client sends when the plugin disconnects.
    ASSERT_TRUE(testing::run_for(io, connection.close()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1100ms);
    ASSERT_TRUE(node.wait_for([](const NodeRecord& r) { return !r.closes.empty(); }, 2s));
    EXPECT_EQ(node.record().closes.at(0).reason, "plugin disconnected");
    EXPECT_EQ(node.record().closes.at(0).code, 0u);
}

}  // namespace
}  // namespace tonvera::client
