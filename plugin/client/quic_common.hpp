// Pieces of QUIC plumbing over ngtcp2 that a client and a server connection share: clock,
// randomness, stream send buffers that keep bytes until the peer acknowledges them, the
// datagram size a connection can carry, and texts for closes. The packet writer is in
// packet_writer.hpp.
#pragma once

#include "plugin/client/datagram_queue.hpp"

#include <ngtcp2/ngtcp2.h>

// 0.x sends no probe for packets that carry only datagrams: after a loss burst such a
// connection never sends again. Never build against it.
#if !defined(NGTCP2_VERSION_NUM) || NGTCP2_VERSION_NUM < 0x010000
#error "ngtcp2 1.x is required"
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tonvera::client::quic {

// GnuTLS priorities for QUIC: TLS 1.3 only, with the cipher suites and groups QUIC can use,
// and without the middlebox compatibility mode, which QUIC has no use for.
inline constexpr const char* TLS13_PRIORITY =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:+AES-128-CCM:-GROUP-ALL:+GROUP-SECP256R1:+GROUP-X25519:"
    "+GROUP-SECP384R1:+GROUP-SECP521R1:%DISABLE_TLS13_COMPAT_MODE";

// ngtcp2 timestamps: steady-clock nanoseconds.
ngtcp2_tstamp now();
std::chrono::steady_clock::time_point to_time_point(ngtcp2_tstamp ts);

// ngtcp2 callbacks backed by GnuTLS's random source.
void random_bytes(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx* ctx);
bool random_cid(ngtcp2_cid& cid, std::size_t len);
int new_connection_id(ngtcp2_conn* conn, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen,
                      void* user_data);

// Fills the callbacks that ngtcp2's GnuTLS crypto helpers and our random source serve, the
// same for a client and a server.
void set_common_callbacks(ngtcp2_callbacks& callbacks);

// The outgoing bytes of one stream. ngtcp2 does not copy stream data, so every byte stays
// here, at a fixed address, until the peer has acknowledged it.
class StreamSendBuffer {
public:
    void append(std::span<const std::uint8_t> bytes);
    void finish() { fin_ = true; }  // end the stream after the queued bytes
    void discard();                 // the stream was shut: nothing more goes out

    bool has_unsent() const { return written_ < end_ || (fin_ && !fin_written_); }
    // The next contiguous unsent bytes (possibly none, for a lone FIN).
    ngtcp2_vec unsent() const;
    // Whether sending all of unsent() ends the stream.
    bool fin_after_unsent() const;
    void mark_written(std::size_t len, bool fin);
    void mark_acked(std::uint64_t end_offset);

private:
    std::deque<std::vector<std::uint8_t>> chunks_;
    std::uint64_t base_ = 0;  // stream offset of chunks_.front()
    std::uint64_t written_ = 0;
    std::uint64_t end_ = 0;
    bool fin_ = false;
    bool fin_written_ = false;
};

// A stream's outgoing side as the packet writer sees it.
struct OutgoingStream {
    std::int64_t id = -1;
    StreamSendBuffer buffer;
    bool blocked = false;  // flow control: waits for the peer's credit
    bool shut = false;     // the peer stopped it, or it was reset: nothing more goes out
};

// The largest datagram payload the connection can send right now, or none when the peer
// takes no datagrams (or its transport parameters are not known yet).
std::optional<std::size_t> max_datagram_payload(ngtcp2_conn* conn);

// "error 2: idle" style text of a close frame the peer sent.
std::string describe_peer_close(const ngtcp2_ccerr& error);

}  // namespace tonvera::client::quic
