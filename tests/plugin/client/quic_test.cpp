#include "plugin/client/quic.hpp"

#include "plugin/client/config.hpp"
#include "tests/fakes/node/test_node.hpp"
#include "tests/support/coroutine.hpp"

#include <asio/ip/udp.hpp>

#include <gtest/gtest.h>

namespace tonvera::client {
namespace {

using testing::NodeOptions;
using testing::TestNode;
namespace steps = testing::node_steps;

QuicConnection start(asio::io_context& io, const TestNode& node, std::string_view name = "127.0.0.1") {
    NodeTarget target;
    target.cert_pem = testing::TestPki::get().ca_pem;
    auto config = client_config(target);
    EXPECT_TRUE(config.has_value());
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
    const asio::ip::udp::endpoint peer(asio::ip::make_address("127.0.0.1"), node.port());
    auto conn = QuicConnection::start(std::move(socket), peer, name, *config);
    EXPECT_TRUE(conn.has_value()) << conn.error();
    return std::move(*conn);
}

TEST(Quic, HandshakeStreamAndDatagram) {
    NodeOptions options;
    options.script = {steps::await_hello(), steps::send_raw("pong")};
    TestNode node(options);
    asio::io_context io;
    QuicConnection conn = start(io, node);
    auto result = testing::run_for(io, [&]() -> asio::awaitable<std::string> {
        auto up = co_await conn.established();
        if (!up) co_return "handshake: " + up.error().description;
        auto stream = conn.open_stream();
        if (!stream) co_return "stream: " + stream.error();
        const std::uint8_t frame[] = {0, 0, 0, 2, 'h', 'i'};
        auto wrote = co_await stream->send.write_some(frame);
        if (!wrote) co_return "write: " + wrote.error();
        std::uint8_t buffer[16];
        std::string got;
        while (got.size() < 4) {
            auto n = co_await stream->receive.read_some(buffer);
            if (!n) co_return "read: " + n.error();
            if (*n == 0) break;
            got.append(reinterpret_cast<char*>(buffer), *n);
        }
        const std::uint8_t datagram[] = {1, 2, 3};
        if (!conn.send_datagram(datagram)) co_return "datagram refused";
        co_return got;
    }());
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "pong");
    EXPECT_TRUE(node.wait_for([](const auto& r) { return r.datagrams.size() == 1; },
                              std::chrono::seconds(5)));
    const auto record = node.record();
    ASSERT_EQ(record.hellos.size(), 1u);
    EXPECT_EQ(record.hellos[0], "hi");
}

}  // namespace
}  // namespace tonvera::client
