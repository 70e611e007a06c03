// The TLS and transport settings of one connect attempt: which roots are trusted, TLS 1.3
// only, the one application protocol offered, keep-alive and idle time-out, and how many
// datagrams may wait for the connection and for how long.
#pragma once

#include "plugin/capture/ring.hpp"
#include "plugin/client/node_error.hpp"
#include "plugin/client/node_target.hpp"
#include "plugin/framer/framer.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <string_view>

struct gnutls_certificate_credentials_st;
struct gnutls_priority_st;

namespace tonvera::client {

inline constexpr std::string_view ALPN_PROTOCOL = "tonvera/1";
inline constexpr std::chrono::seconds KEEP_ALIVE_INTERVAL{2};
inline constexpr std::chrono::seconds MAX_IDLE_TIMEOUT{10};
inline constexpr std::string_view PINNED_CERT_PATH = "(pinned by the Tonvera server)";

// Audio datagrams the connection cannot send at once wait, in order, at most as long as the
// capture ring would have kept their audio: its frames at 48 kHz are four seconds, 200
// packets of 20 ms. Older audio is not worth sending; the ring itself would have lost it.
inline constexpr std::size_t SEND_QUEUE_SLOTS =
    capture::CAPTURE_FRAMES / (FRAME_SAMPLES / Framer::CHANNELS);
inline constexpr std::chrono::seconds SEND_QUEUE_AGE{capture::CAPTURE_FRAMES / 48000};

// How the connection paces its sending against loss and delay. BBR by default: the loss-based
// controllers read random loss as congestion and shrink their window below what the audio
// stream needs (at 5-10 % loss and 200 ms round trip the delay climbed to seconds and the
// send queue aged out), while BBR, going by the measured rate and round trip, kept the
// delay of a loss-free path and dropped nothing at the sender (bench_congestion).
enum class CongestionControl { Reno, Cubic, Bbr };

struct ClientConfig {
    // Shared because every TLS session made from the configuration must keep them alive.
    std::shared_ptr<gnutls_certificate_credentials_st> credentials;  // the trusted roots
    std::shared_ptr<gnutls_priority_st> priority;                    // TLS 1.3 only
    std::string_view alpn = ALPN_PROTOCOL;
    std::chrono::nanoseconds keep_alive = KEEP_ALIVE_INTERVAL;
    std::chrono::nanoseconds idle_timeout = MAX_IDLE_TIMEOUT;
    std::size_t send_queue_slots = SEND_QUEUE_SLOTS;
    std::chrono::nanoseconds send_queue_age = SEND_QUEUE_AGE;
    CongestionControl congestion = CongestionControl::Bbr;
};

// Trusts the certificates of target.cert_file (trimmed) if it names one, else those of a
// non-blank target.cert_pem, else the system's store of public roots. Fails with
// NodeError::CertFile for unusable roots and NodeError::Connect when TLS refuses the settings.
std::expected<ClientConfig, NodeError> client_config(const NodeTarget& target);

}  // namespace tonvera::client
