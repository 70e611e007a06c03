/*
 * Sits between QUIC clients and a target as a UDP relay for tests: clients send to a front socket
 * bound on the target's address with a free port, and each client endpoint gets its own upstream
 * socket toward the target, whose replies go back out through the front socket. Every datagram,
 * either way, first passes a check under the mutex that applies the black hole, the played phases
 * (outage, loss, rate cap) or the plain drop rate, and counts the outcome. Survivors go out at
 * once or wait in a time-ordered queue released by one timer. Setters take the mutex from the
 * test's thread, while sockets, the queue and the upstream map are used only on the relay's
 * thread.
 */
#include "tests/fakes/relay/udp_relay.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <array>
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
    // The top two bits pick the length 1, 2, 4 or 8, and the rest of the first byte starts the
    // value: bytes 0x7b 0xbd give length 2 and value 0x3b << 8 | 0xbd = 15293.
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
        // Seven bytes hold the first byte, a 4-byte version and the two id lengths; anything
        // shorter is treated as all long header, so nothing gets stripped.
        if (bytes.size() - at < 7) return bytes.size();
        // A zero version marks version negotiation, and type 3 is Retry; either one fills the rest
        // of the datagram.
        const bool versioned = (bytes[at + 1] | bytes[at + 2] | bytes[at + 3] | bytes[at + 4]) != 0;
        const unsigned type = (bytes[at] >> 4) & 0x03;
        if (!versioned || type == 3) return bytes.size();  // version negotiation, Retry
        at += 5;
        // Offset 5 is the destination id's length byte; the length byte and the id are both
        // skipped.
        at += 1 + bytes[at];  // destination connection id
        if (at >= bytes.size()) return bytes.size();
        at += 1 + bytes[at];  // source connection id
        std::uint64_t value = 0;
        std::size_t length = 0;
        if (type == 0) {  // Initial: a token first
            if (!read_varint(bytes, at, value, length)) return bytes.size();
            at += length + value;
        }
        // The Length field covers the packet number and payload, so skipping it lands on the next
        // packet.
        if (!read_varint(bytes, at, value, length)) return bytes.size();
        at += length + value;
        // Running past the end, or a sum that wrapped back to or below the packet's start, counts
        // the whole datagram as long header.
        if (at > bytes.size() || at <= start) return bytes.size();
    }
    // The loop stops at the first byte without the high bit, where a short-header packet begins.
    return at;
}

}  // namespace

struct UdpRelay::Impl {
    struct Upstream {
        asio::ip::udp::socket socket;
        // 65536 bytes hold any UDP payload, so no datagram is cut short.
        std::array<std::uint8_t, 65536> buffer{};
        explicit Upstream(asio::io_context& io) : socket(io) {}
    };

    asio::io_context io;
    asio::ip::udp::socket front{io};
    Endpoint target;
    Endpoint local;
    // Written by each front receive and read by forward_up inside the same handler, before the
    // next receive is armed.
    Endpoint sender;
    std::array<std::uint8_t, 65536> buffer{};
    // Entries are only added, so every upstream socket and its buffer live until the relay is
    // destroyed.
    std::map<Endpoint, std::unique_ptr<Upstream>> upstreams;

    // Datagrams held back by the delay and jitter, by the time they are due (in the order
    // they arrived among equals); only the relay's thread touches them.
    struct Held {
        asio::ip::udp::socket* socket;
        Endpoint to;
        std::vector<std::uint8_t> bytes;
    };
    std::multimap<Clock::time_point, Held> held;
    Clock::time_point last_due;  // without jitter nothing leaves ahead of this
    asio::steady_timer release_timer{io};

    mutable std::mutex mutex;
    // Drops, jitter draws and phase losses use three separate generators, so each one's sequence
    // does not depend on how often the others are drawn.
    std::mt19937_64 random;
    double drop_rate = 0.0;
    bool black_hole = false;
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds jitter{0};
    std::mt19937_64 jitter_random;
    std::vector<Phase> phases;
    Clock::time_point phases_start;
    std::mt19937_64 phase_random;
    bool strip_one_rtt_to_client = false;
    Counts counts;

    std::thread thread;

    Impl(const std::string& host, std::uint16_t port, std::uint64_t seed)
        : target(asio::ip::make_address(host), port), random(seed), jitter_random(seed + 1) {
        front.open(target.protocol());
        // Port 0 lets the system choose, and local records the result for port() and addr().
        front.bind(Endpoint(target.address(), 0));
        local = front.local_endpoint();
        receive_front();
        thread = std::thread([this] { io.run(); });
    }

    ~Impl() {
        // Teardown is posted because the timer and sockets belong to the relay's thread; closing
        // them aborts the pending waits, and io.stop lets join return.
        asio::post(io, [this] {
            asio::error_code ec;
            release_timer.cancel();
            front.close(ec);
            for (auto& [client, up] : upstreams) up->socket.close(ec);
            io.stop();
        });
        thread.join();
    }

    Clock::time_point link_free;  // when the capped link has sent what it holds

    // Phases run back to back from phases_start: with phases of 2 s and 3 s, at 4 s the first is
    // used up (4 − 2 = 2) and 2 < 3 selects the second; after 5 s it is nullptr and the drop rate
    // applies again.
    const Phase* current_phase() const {
        auto at = Clock::now() - phases_start;
        for (const Phase& phase : phases) {
            if (at < phase.length) return &phase;
            at -= phase.length;
        }
        return nullptr;
    }

    // Whether the datagram goes on; caller holds the mutex.
    bool survives(std::size_t size, bool to_target) {
        const auto uniform = [](std::mt19937_64& generator) {
            return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
        };
        // The black hole overrides everything, and an active phase takes the place of drop_rate.
        if (black_hole) return false;
        const Phase* phase = current_phase();
        if (phase == nullptr) return uniform(random) >= drop_rate;
        if (phase->outage || uniform(phase_random) < phase->loss) return false;
        // Only the client-to-target direction is capped. A 1200-byte datagram at 1,000,000 bits
        // per second occupies the link for 8e9 × 1200 / 1e6 ns = 9.6 ms, and a backlog of more
        // than 100 ms drops the datagram.
        if (to_target && phase->rate_cap_bits > 0) {
            const Clock::time_point now = Clock::now();
            const Clock::time_point start = std::max(now, link_free);
            if (start - now > std::chrono::milliseconds(100)) return false;
            link_free =
                start +
                std::chrono::nanoseconds(static_cast<std::int64_t>(
                    8e9 * static_cast<double>(size) / static_cast<double>(phase->rate_cap_bits)));
        }
        return true;
    }

    // Whether the datagram goes on, and how much longer than the delay it waits for a
    // capped link.
    bool pass(std::size_t size, bool to_target, Clock::duration& queued) {
        const std::lock_guard lock(mutex);
        const bool drop = !survives(size, to_target);
        ++(drop ? counts.dropped : counts.forwarded);
        if (drop && to_target) ++counts.dropped_to_target;
        // The wait is how long the capped link needs to finish this datagram, and it adds to the
        // delay in deliver.
        queued =
            to_target && link_free > Clock::now() ? link_free - Clock::now() : Clock::duration{0};
        return !drop;
    }

    // Sends now, or once the delay (and jitter) has passed; without jitter never ahead of a
    // datagram held before it.
    void deliver(asio::ip::udp::socket& socket, const Endpoint& to,
                 std::span<const std::uint8_t> bytes, Clock::duration queued = {}) {
        Clock::duration wait = queued;
        bool jittered = false;
        {
            const std::lock_guard lock(mutex);
            wait += delay;
            if (jitter.count() > 0) {
                jittered = true;
                wait += std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(
                    0, std::chrono::microseconds(jitter).count())(jitter_random));
            }
        }
        // The fast path is taken only when nothing is held, so an undelayed datagram never
        // overtakes one that is waiting.
        if (wait.count() == 0 && held.empty()) {
            asio::error_code ec;
            socket.send_to(asio::buffer(bytes.data(), bytes.size()), to, 0, ec);
            return;
        }
        Clock::time_point due = Clock::now() + wait;
        // Without jitter the due time is pushed up to last_due to keep arrival order; with jitter,
        // reordering is allowed.
        if (!jittered) due = std::max(due, last_due);
        last_due = std::max(last_due, due);
        // The timer is re-armed only for a new earliest entry, because an earlier pending wait
        // will re-arm itself when it fires.
        const bool first = held.empty() || due < held.begin()->first;
        held.emplace(due, Held{&socket, to, {bytes.begin(), bytes.end()}});
        if (first) arm_release();
    }

    void arm_release() {
        // Setting a new expiry aborts any pending wait, and that handler returns on
        // operation_aborted.
        release_timer.expires_at(held.begin()->first);
        release_timer.async_wait([this](const asio::error_code& ec) {
            if (ec == asio::error::operation_aborted) return;
            // Every entry that is due goes out in order, then the timer is aimed at the next one.
            while (!held.empty() && held.begin()->first <= Clock::now()) {
                const Held& next = held.begin()->second;
                asio::error_code send_ec;
                next.socket->send_to(asio::buffer(next.bytes), next.to, 0, send_ec);
                held.erase(held.begin());
            }
            if (!held.empty()) arm_release();
        });
    }

    void receive_front() {
        front.async_receive_from(asio::buffer(buffer), sender,
                                 [this](const asio::error_code& ec, std::size_t n) {
                                     // Other errors skip this datagram but keep the receive loop
                                     // going.
                                     if (ec == asio::error::operation_aborted) return;
                                     Clock::duration queued{0};
                                     if (!ec && pass(n, true, queued)) forward_up(n, queued);
                                     receive_front();
                                 });
    }

    void forward_up(std::size_t n, Clock::duration queued) {
        auto found = upstreams.find(sender);
        if (found == upstreams.end()) {
            auto up = std::make_unique<Upstream>(io);
            asio::error_code ec;
            up->socket.open(target.protocol(), ec);
            up->socket.bind(Endpoint(target.address(), 0), ec);
            // A failed open or bind drops only this datagram, and the client's next datagram tries
            // again.
            if (ec) return;
            found = upstreams.emplace(sender, std::move(up)).first;
            receive_back(sender, *found->second);
        }
        deliver(found->second->socket, target, std::span(buffer.data(), n), queued);
    }

    bool strips_one_rtt() const {
        const std::lock_guard lock(mutex);
        return strip_one_rtt_to_client;
    }

    void receive_back(Endpoint client, Upstream& up) {
        up.socket.async_receive(asio::buffer(up.buffer),
                                [this, client, &up](const asio::error_code& ec, std::size_t n) {
                                    if (ec == asio::error::operation_aborted) return;
                                    Clock::duration queued{0};
                                    if (!ec && pass(n, false, queued)) {
                                        std::span<const std::uint8_t> bytes(up.buffer.data(), n);
                                        if (strips_one_rtt()) {
                                            // Only the long-header prefix goes back, so a
                                            // Handshake packet coalesced with 1-RTT keeps the
                                            // Handshake part, and a datagram holding only 1-RTT
                                            // becomes empty and is not sent.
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

// The address is the target's and the port is the relay's own, with brackets around IPv6.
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

void UdpRelay::set_jitter(std::chrono::milliseconds most) {
    const std::lock_guard lock(impl_->mutex);
    impl_->jitter = most;
}

// Replaces any earlier phases and reseeds phase losses, so the same seed repeats the same pattern;
// the return value is the time the last phase ends.
std::chrono::steady_clock::time_point UdpRelay::play(std::vector<Phase> phases,
                                                     std::uint64_t seed) {
    const std::lock_guard lock(impl_->mutex);
    impl_->phases_start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point end = impl_->phases_start;
    for (const Phase& phase : phases) end += phase.length;
    impl_->phases = std::move(phases);
    impl_->phase_random.seed(seed);
    return end;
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
