/*
 * Shared QUIC helpers: ngtcp2 timestamps from the steady clock, randomness and connection ids from
 * GnuTLS, the crypto callback table, a per-stream send buffer, the datagram payload limit and
 * close texts. StreamSendBuffer keeps each appended chunk in its own vector inside a deque, so the
 * bytes keep their addresses while later chunks are added. It tracks three stream offsets: base_
 * is the first byte still held, written_ the first byte not yet given to ngtcp2, and end_ the
 * offset after the last appended byte. unsent() and mark_written move written_ forward as packets
 * are built, and mark_acked frees chunks once the peer acknowledges them.
 */
#include "plugin/client/quic_common.hpp"

#include "util/format.hpp"
#include "util/unicode.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <algorithm>
#include <cstdio>

namespace tonvera::client::quic {

namespace {

// QUIC variable-length integers hold 6, 14 or 30 bits in 1, 2 or 4 bytes, and the rest in 8; for
// example, 1200 takes 2 bytes.
std::size_t varint_len(std::uint64_t n) {
    if (n < 64) return 1;
    if (n < 16384) return 2;
    if (n < 1073741824) return 4;
    return 8;
}

// Bytes of a 1-RTT packet around a DATAGRAM frame: flags byte, destination connection id,
// the longest packet number, the AEAD tag; then the frame's type and length field.
constexpr std::size_t SHORT_HEADER_FLAGS = 1;
// The longest packet number is assumed, so the limit holds whatever length ngtcp2 picks.
constexpr std::size_t MAX_PACKET_NUMBER = 4;
constexpr std::size_t AEAD_TAG = 16;
constexpr std::size_t FRAME_TYPE = 1;

}  // namespace

// Nanoseconds since the steady clock's epoch, so to_time_point can map them straight back.
ngtcp2_tstamp now() {
    return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::chrono::steady_clock::time_point to_time_point(ngtcp2_tstamp ts) {
    using namespace std::chrono;
    constexpr auto max_ns = static_cast<ngtcp2_tstamp>(
        duration_cast<nanoseconds>(steady_clock::time_point::max().time_since_epoch()).count());
    // Timestamps that a time_point cannot hold, such as the UINT64_MAX that ngtcp2 uses for no
    // expiry, become max(), which leaves the timer unarmed and keeps the signed cast below from
    // overflowing.
    if (ts >= max_ns) return steady_clock::time_point::max();
    return steady_clock::time_point(
        duration_cast<steady_clock::duration>(nanoseconds(static_cast<std::int64_t>(ts))));
}

// ngtcp2's rand callback returns nothing, so a failure of gnutls_rnd cannot be reported here.
void random_bytes(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
    (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, len);
}

// Sets the length before filling the bytes, and returns false when GnuTLS cannot supply them.
bool random_cid(ngtcp2_cid& cid, std::size_t len) {
    cid.datalen = len;
    return gnutls_rnd(GNUTLS_RND_RANDOM, cid.data, len) == 0;
}

// Gives ngtcp2 a random id of the asked length and a random stateless reset token. Either failure
// returns NGTCP2_ERR_CALLBACK_FAILURE, which ngtcp2 passes back as an error.
int new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen,
                      void*) {
    if (!random_cid(*cid, cidlen)) return NGTCP2_ERR_CALLBACK_FAILURE;
    if (gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
}

// Sets only these callbacks; every other field of callbacks is left as the caller set it.
void set_common_callbacks(ngtcp2_callbacks& callbacks) {
    callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
    callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
    callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
    callbacks.rand = random_bytes;
    callbacks.get_new_connection_id = new_connection_id;
    callbacks.update_key = ngtcp2_crypto_update_key_cb;
    callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
}

// Empty input adds no chunk, so every stored chunk holds at least one byte.
void StreamSendBuffer::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    chunks_.emplace_back(bytes.begin(), bytes.end());
    end_ += bytes.size();
}

// base_ and written_ jump to end_ and fin_ is cleared, so has_unsent() turns false.
void StreamSendBuffer::discard() {
    chunks_.clear();
    base_ = end_;
    written_ = end_;
    fin_ = false;
}

// Finds the chunk that holds written_ and returns only the rest of that chunk, never bytes across
// two chunks. For example, chunks of 10 and 5 bytes at base_ 0 with written_ 12 give the last 3
// bytes of the second chunk.
ngtcp2_vec StreamSendBuffer::unsent() const {
    std::uint64_t offset = base_;
    for (const auto& chunk : chunks_) {
        const std::uint64_t chunk_end = offset + chunk.size();
        if (written_ < chunk_end) {
            const auto skip = static_cast<std::size_t>(written_ - offset);
            // ngtcp2_vec takes a non-const pointer.
            return ngtcp2_vec{const_cast<std::uint8_t*>(chunk.data()) + skip, chunk.size() - skip};
        }
        offset = chunk_end;
    }
    return ngtcp2_vec{nullptr, 0};
}

// unsent() stops at a chunk boundary, so FIN goes only with the last chunk. With written_ 12, 3
// unsent bytes and end_ 15 this is true; if another chunk followed, it would be false.
bool StreamSendBuffer::fin_after_unsent() const {
    if (!fin_ || fin_written_) return false;
    return written_ + unsent().len == end_;
}

// len is what ngtcp2 took, which may be less than unsent().len.
void StreamSendBuffer::mark_written(std::size_t len, bool fin) {
    written_ += len;
    if (fin) fin_written_ = true;
}

// Frees only chunks that lie wholly below end_offset, so a partly acknowledged chunk stays whole.
// With chunks of 10 and 5 bytes at base_ 0, an end_offset of 12 frees the first chunk and sets
// base_ to 10.
void StreamSendBuffer::mark_acked(std::uint64_t end_offset) {
    while (!chunks_.empty() && base_ + chunks_.front().size() <= end_offset) {
        base_ += chunks_.front().size();
        chunks_.pop_front();
    }
}

std::optional<std::size_t> max_datagram_payload(ngtcp2_conn* conn) {
    const ngtcp2_transport_params* params = ngtcp2_conn_get_remote_transport_params(conn);
    if (params == nullptr || params->max_datagram_frame_size == 0) return std::nullopt;

    // The whole frame (type, length, payload) must fit the peer's limit.
    const std::uint64_t frame_limit = params->max_datagram_frame_size;
    std::uint64_t by_peer = 0;
    // Finds the largest payload p with 1 + varint_len(p) + p within the limit. A limit of 1200
    // starts at 1198, which needs 1201 bytes, and settles on 1197. A limit of 2 or less gives 0.
    if (frame_limit > FRAME_TYPE + 1) {
        by_peer = frame_limit - FRAME_TYPE - 1;
        while (by_peer > 0 && FRAME_TYPE + varint_len(by_peer) + by_peer > frame_limit) --by_peer;
    }

    // The frame must fit one packet of the path's current size.
    const std::size_t path = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn);
    const std::size_t dcid = ngtcp2_conn_get_dcid(conn)->datalen;
    const std::size_t fixed = SHORT_HEADER_FLAGS + dcid + MAX_PACKET_NUMBER + AEAD_TAG + FRAME_TYPE;
    std::size_t by_path = 0;
    // The same search within the packet. With a path of 1200 and an 8-byte destination id, fixed
    // is 30, and the payload settles on 1168.
    if (path > fixed + 1) {
        by_path = path - fixed - 1;
        while (by_path > 0 && fixed + varint_len(by_path) + by_path > path) --by_path;
    }
    // The smaller of the two limits, which may be 0 when no payload fits.
    return static_cast<std::size_t>(std::min<std::uint64_t>(by_peer, by_path));
}

// Application codes are shown in decimal and transport codes in hex, and an idle close returns its
// text without the reason. The peer's reason bytes pass through a lossy UTF-8 conversion, since
// they need not be valid text.
std::string describe_peer_close(const ngtcp2_ccerr& error) {
    std::string text;
    switch (error.type) {
        case NGTCP2_CCERR_TYPE_APPLICATION:
            text = util::format("closed by peer: error {}", error.error_code);
            break;
        case NGTCP2_CCERR_TYPE_IDLE_CLOSE: return "timed out";
        default: {
            char code[32];
            std::snprintf(code, sizeof code, "0x%llx",
                          static_cast<unsigned long long>(error.error_code));
            text = util::format("closed by peer: transport error {}", code);
            break;
        }
    }
    if (error.reasonlen > 0) {
        text += ": ";
        text += util::to_utf8_lossy(
            std::string_view(reinterpret_cast<const char*>(error.reason), error.reasonlen));
    }
    return text;
}

}  // namespace tonvera::client::quic
