// A QUIC node of our own for tests: ngtcp2's server side with a GnuTLS session, on a thread
// and io_context of its own, bound to 127.0.0.1 or ::1. Each connection runs the node's
// script (wait for the hello, answer, close, fall silent, ...) and the node records what the
// client did: the hello bodies, every datagram with its arrival time, and the client's close.
#pragma once

#include "tests/fakes/certs/test_pki.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tonvera::testing {

// One step of a connection's script; steps run in order, a waiting step holds the rest back.
struct NodeStep {
    enum class Kind {
        AwaitHello,      // until the first complete frame has arrived on the control stream
        AwaitDatagrams,  // until count datagrams have arrived on this connection
        Send,            // bytes on the control stream, as they are
        Close,           // an application close with code and reason
        ResetStream,     // reset the control stream's sending side with code
        EndStream,       // end the control stream (FIN)
        GoSilent,        // stop answering anything on this connection
    };
    Kind kind = Kind::AwaitHello;
    std::string bytes;
    std::uint64_t code = 0;
    std::string reason;
    std::size_t count = 0;
};

namespace node_steps {
NodeStep await_hello();
NodeStep await_datagrams(std::size_t count);
NodeStep send_raw(std::string bytes);
NodeStep send_frame(std::string_view body);  // a 4-byte big-endian length, then body
NodeStep welcome(unsigned version = 1);
NodeStep error(std::string_view code, std::string_view message);
NodeStep close(std::uint64_t code, std::string reason);
NodeStep reset_stream(std::uint64_t code);
NodeStep end_stream();
NodeStep go_silent();
}  // namespace node_steps

using NodeScript = std::vector<NodeStep>;

struct NodeOptions {
    std::string host = "127.0.0.1";  // or "::1"
    std::uint16_t port = 0;          // 0: any free port; a given one restarts a node in place
    std::optional<CertAndKey> certificate;  // none: TestPki::get().localhost
    std::string alpn = "tonvera/1";         // empty: the node agrees to no protocol
    // What the node advertises as the largest DATAGRAM frame it takes; none: no datagrams.
    std::optional<std::uint64_t> max_datagram_frame_size = 65535;
    std::chrono::milliseconds idle_timeout{10000};
    NodeScript script = {node_steps::await_hello(), node_steps::welcome()};
};

struct NodeDatagram {
    std::size_t connection = 0;  // 0 for the first connection the node accepted
    std::vector<std::uint8_t> bytes;
    std::chrono::steady_clock::time_point arrival;
};

struct NodeClose {
    std::size_t connection = 0;
    bool application = false;  // an application close (else a transport close)
    std::uint64_t code = 0;
    std::string reason;
};

struct NodeRecord {
    std::size_t connections = 0;      // connections accepted
    std::size_t handshakes = 0;       // handshakes completed
    std::vector<std::string> hellos;  // bodies of the first frame of each connection
    std::vector<NodeDatagram> datagrams;
    std::vector<NodeClose> closes;  // closes the clients sent
};

class TestNode {
public:
    explicit TestNode(NodeOptions options = {});
    ~TestNode();  // stops the node and joins its thread
    TestNode(const TestNode&) = delete;
    TestNode& operator=(const TestNode&) = delete;

    std::uint16_t port() const;
    std::string addr() const;  // "127.0.0.1:4433" or "[::1]:4433"

    // The script of connections that start from now on.
    void set_script(NodeScript script);

    NodeRecord record() const;
    // Waits until pred holds for the record (tested under the node's lock), at most timeout.
    bool wait_for(const std::function<bool(const NodeRecord&)>& pred,
                  std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tonvera::testing
