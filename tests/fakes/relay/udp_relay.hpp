// A UDP relay on loopback between clients and one target (a test node), on a thread of its
// own: it drops datagrams at a seeded rate, can swallow everything (a black hole), delays
// each datagram by a fixed time (a path with real latency, order kept) plus a seeded jitter
// (which reorders), plays a timed course of loss windows and outages, and can hold back the
// QUIC packets that only a finished handshake sends to the client, so tests see the
// network's faults without touching the loopback device.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    // Each datagram, in either direction, is passed on this long after it arrived, in the
    // order it arrived: a one-way delay (twice it is the round trip).
    void set_delay(std::chrono::milliseconds one_way);
    // Each datagram is held a further random time of up to most (uniform, from the relay's
    // seed) and leaves when that is over: a later datagram may overtake an earlier one.
    void set_jitter(std::chrono::milliseconds most);

    // One stretch of a course: for its length, each datagram in either direction is lost
    // with probability loss, or every one is while outage is on; with a rate cap, datagrams
    // to the target leave one after the other at that many bits per second, behind a queue
    // of at most 100 ms (what would wait longer is lost).
    struct Phase {
        std::chrono::milliseconds length{0};
        double loss = 0.0;
        bool outage = false;
        std::uint64_t rate_cap_bits = 0;  // 0: no cap
    };
    // Plays the phases one after the other from now, in place of the drop rate; once they
    // are over the drop rate applies again. The phases draw their losses from a generator of
    // their own seeded with seed, so a course loses the same share of datagrams each run.
    // Returns when the course ends (on the steady clock).
    std::chrono::steady_clock::time_point play(std::vector<Phase> phases, std::uint64_t seed);

    // While on, datagrams to the client lose their 1-RTT (short header) packets: the client
    // gets everything of the handshake but nothing the server sends once it completed
    // (its HANDSHAKE_DONE, acknowledgements of 1-RTT packets, stream data).
    void set_strip_one_rtt_to_client(bool on);

    struct Counts {
        std::uint64_t forwarded = 0;
        std::uint64_t dropped = 0;            // in either direction
        std::uint64_t dropped_to_target = 0;  // of them, those from a client to the target
    };
    Counts counts() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tonvera::testing
