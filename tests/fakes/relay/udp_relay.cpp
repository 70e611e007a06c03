#include "tests/fakes/relay/udp_relay.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <span>
#include <thread>
#include <vector>

namespace tonvera::testing {

namespace {

using Endpoint = asio::ip::udp::endpoint;
using Clock = std::chrono::steady_clock;

// Reads the QUIC variable-length integer at bytes[at] into value and length; false when the
// bytes end first.
bool read_varint(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t& value,
                 std::size_t& length) {
    if (at >= bytes.size()) return false;
    length = std::size_t{1} << (bytes[at] >> 6);
    if (at + length > bytes.size()) return false;
    value = bytes[at] & 0x3f;
    for (std::size_t i = 1; i < length; ++i) value = value << 8 | bytes[at + i];
    return true;
}

// How many leading bytes of a UDP datagram are long-header QUIC packets (Initial, 0-RTT,
// Handshake, or a whole Retry or version negotiation); a short-header packet, which can only
// be the last of a datagram, starts after them.
std::size_t long_header_prefix(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    while (at < bytes.size() && (bytes[at] & 0x80) != 0) {
        const std::size_t start = at;
        if (bytes.size() - at < 7) return bytes.size();
        const bool versioned = (bytes[at + 1] | bytes[at + 2] | bytes[at + 3] | bytes[at + 4]) != 0;
        const unsigned type = (bytes[at] >> 4) & 0x03;
        if (!versioned || type == 3) return bytes.size();  // version negotiation, Retry
        at += 5;
        at += 1 + bytes[at];  // destination connection id
        if (at >= bytes.size()) return bytes.size();
        at += 1 + bytes[at];  // source connection id
        std::uint64_t value = 0;
        std::size_t length = 0;
        if (type == 0) {  // Initial: a token first
            if (!read_varint(bytes, at, value, length)) return bytes.size();
            at += length + value;
        }
        if (!read_varint(bytes, at, value, length)) return bytes.size();
        at += length + value;
        if (at > bytes.size() || at <= start) return bytes.size();
    }
    return at;
}

}  // namespace

struct UdpRelay::Impl {
    struct Upstream {
        asio::ip::udp::socket socket;
        std::array<std::uint8_t, 65536> buffer{};
        explicit Upstream(asio::io_context& io) : socket(io) {}
    };

    asio::io_context io;
    asio::ip::udp::socket front{io};
    Endpoint target;
    Endpoint local;
    Endpoint sender;
    std::array<std::uint8_t, 65536> buffer{};
    std::map<Endpoint, std::unique_ptr<Upstream>> upstreams;

    // Datagrams held back by the delay, in the order they arrived; only the relay's thread
    // touches them.
    struct Held {
        Clock::time_point due;
        asio::ip::udp::socket* socket;
        Endpoint to;
        std::vector<std::uint8_t> bytes;
    };
    std::deque<Held> held;
    asio::steady_timer release_timer{io};

    mutable std::mutex mutex;
    std::mt19937_64 random;
    double drop_rate = 0.0;
    bool black_hole = false;
    std::chrono::milliseconds delay{0};
    bool strip_one_rtt_to_client = false;
    Counts counts;

    std::thread thread;

    Impl(const std::string& host, std::uint16_t port, std::uint64_t seed)
        : target(asio::ip::make_address(host), port), random(seed) {
        front.open(target.protocol());
        front.bind(Endpoint(target.address(), 0));
        local = front.local_endpoint();
        receive_front();
        thread = std::thread([this] { io.run(); });
    }

    ~Impl() {
        asio::post(io, [this] {
            asio::error_code ec;
            release_timer.cancel();
            front.close(ec);
            for (auto& [client, up] : upstreams) up->socket.close(ec);
            io.stop();
        });
        thread.join();
    }

    bool pass() {
        const std::lock_guard lock(mutex);
        const bool drop =
            black_hole || std::uniform_real_distribution<double>(0.0, 1.0)(random) < drop_rate;
        ++(drop ? counts.dropped : counts.forwarded);
        return !drop;
    }

    // Sends now, or once the delay has passed; never ahead of a datagram held before it.
    void deliver(asio::ip::udp::socket& socket, const Endpoint& to,
                 std::span<const std::uint8_t> bytes) {
        std::chrono::milliseconds wait{0};
        {
            const std::lock_guard lock(mutex);
            wait = delay;
        }
        if (wait.count() == 0 && held.empty()) {
            asio::error_code ec;
            socket.send_to(asio::buffer(bytes.data(), bytes.size()), to, 0, ec);
            return;
        }
        held.push_back(Held{Clock::now() + wait, &socket, to, {bytes.begin(), bytes.end()}});
        if (held.size() == 1) arm_release();
    }

    void arm_release() {
        release_timer.expires_at(held.front().due);
        release_timer.async_wait([this](const asio::error_code& ec) {
            if (ec == asio::error::operation_aborted) return;
            while (!held.empty() && held.front().due <= Clock::now()) {
                const Held& next = held.front();
                asio::error_code send_ec;
                next.socket->send_to(asio::buffer(next.bytes), next.to, 0, send_ec);
                held.pop_front();
            }
            if (!held.empty()) arm_release();
        });
    }

    void receive_front() {
        front.async_receive_from(asio::buffer(buffer), sender,
                                 [this](const asio::error_code& ec, std::size_t n) {
                                     if (ec == asio::error::operation_aborted) return;
                                     if (!ec && pass()) forward_up(n);
                                     receive_front();
                                 });
    }

    void forward_up(std::size_t n) {
        auto found = upstreams.find(sender);
        if (found == upstreams.end()) {
            auto up = std::make_unique<Upstream>(io);
            asio::error_code ec;
            up->socket.open(target.protocol(), ec);
            up->socket.bind(Endpoint(target.address(), 0), ec);
            if (ec) return;
            found = upstreams.emplace(sender, std::move(up)).first;
            receive_back(sender, *found->second);
        }
        deliver(found->second->socket, target, std::span(buffer.data(), n));
    }

    bool strips_one_rtt() const {
        const std::lock_guard lock(mutex);
        return strip_one_rtt_to_client;
    }

    void receive_back(Endpoint client, Upstream& up) {
        up.socket.async_receive(asio::buffer(up.buffer),
                                [this, client, &up](const asio::error_code& ec, std::size_t n) {
                                    if (ec == asio::error::operation_aborted) return;
                                    if (!ec && pass()) {
                                        std::span<const std::uint8_t> bytes(up.buffer.data(), n);
                                        if (strips_one_rtt()) {
                                            bytes = bytes.first(long_header_prefix(bytes));
                                        }
                                        if (!bytes.empty()) deliver(front, client, bytes);
                                    }
                                    receive_back(client, up);
                                });
    }
};

UdpRelay::UdpRelay(const std::string& target_host, std::uint16_t target_port, std::uint64_t seed)
    : impl_(std::make_unique<Impl>(target_host, target_port, seed)) {}

UdpRelay::~UdpRelay() = default;

std::uint16_t UdpRelay::port() const { return impl_->local.port(); }

std::string UdpRelay::addr() const {
    const asio::ip::address address = impl_->target.address();
    const std::string port_text = std::to_string(port());
    if (address.is_v6()) return "[" + address.to_string() + "]:" + port_text;
    return address.to_string() + ":" + port_text;
}

void UdpRelay::set_drop_rate(double rate) {
    const std::lock_guard lock(impl_->mutex);
    impl_->drop_rate = rate;
}

void UdpRelay::set_black_hole(bool on) {
    const std::lock_guard lock(impl_->mutex);
    impl_->black_hole = on;
}

void UdpRelay::set_delay(std::chrono::milliseconds one_way) {
    const std::lock_guard lock(impl_->mutex);
    impl_->delay = one_way;
}

void UdpRelay::set_strip_one_rtt_to_client(bool on) {
    const std::lock_guard lock(impl_->mutex);
    impl_->strip_one_rtt_to_client = on;
}

UdpRelay::Counts UdpRelay::counts() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->counts;
}

}  // namespace tonvera::testing
