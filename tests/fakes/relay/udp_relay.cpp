#include "tests/fakes/relay/udp_relay.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>

#include <array>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace tonvera::testing {

namespace {
using Endpoint = asio::ip::udp::endpoint;
}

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

    mutable std::mutex mutex;
    std::mt19937_64 random;
    double drop_rate = 0.0;
    bool black_hole = false;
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
        asio::error_code ec;
        found->second->socket.send_to(asio::buffer(buffer.data(), n), target, 0, ec);
    }

    void receive_back(Endpoint client, Upstream& up) {
        up.socket.async_receive(asio::buffer(up.buffer),
                                [this, client, &up](const asio::error_code& ec, std::size_t n) {
                                    if (ec == asio::error::operation_aborted) return;
                                    if (!ec && pass()) {
                                        asio::error_code send_ec;
                                        front.send_to(asio::buffer(up.buffer.data(), n), client,
                                                      0, send_ec);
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

UdpRelay::Counts UdpRelay::counts() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->counts;
}

}  // namespace tonvera::testing
