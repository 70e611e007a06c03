// A UDP relay on loopback between clients and one target (a test node), on a thread of its
// own: it drops datagrams at a seeded rate and can swallow everything (a black hole), so
// tests see loss without touching the loopback device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tonvera::testing {

class UdpRelay {
public:
    // Listens on the target's loopback address at a free port.
    UdpRelay(const std::string& target_host, std::uint16_t target_port, std::uint64_t seed = 1);
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    std::uint16_t port() const;
    std::string addr() const;  // "127.0.0.1:port" or "[::1]:port"

    // Each datagram, in either direction, is dropped with this probability.
    void set_drop_rate(double rate);
    // Drops every datagram while on.
    void set_black_hole(bool on);

    struct Counts {
        std::uint64_t forwarded = 0;
        std::uint64_t dropped = 0;
    };
    Counts counts() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tonvera::testing
