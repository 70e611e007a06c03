// The connection's streams: bytes kept until acknowledged, bytes received until read, and
// the flow-control credit given back as they are read.
#include "plugin/client/quic_core.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <cstring>

namespace tonvera::client::detail {

// Returns null for any id not opened through open_stream. Callers treat null as a closed or
// unknown stream.
StreamState* QuicCore::stream(std::int64_t id) {
    const auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : &it->second;
}

// ngtcp2 delivers stream data in order, so the offset is not needed and appending keeps received
// in byte order. After release_read the bytes are thrown away, but a FIN is still noted. Any
// exception, such as a failed allocation, is turned into NGTCP2_ERR_CALLBACK_FAILURE so it never
// unwinds into the C library.
int QuicCore::on_recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t,
                                  const std::uint8_t* data, std::size_t len, void* user_data,
                                  void*) {
    try {
        StreamState* s = of(user_data).stream(id);
        if (s == nullptr) return 0;
        if (!s->read_released) s->received.append(reinterpret_cast<const char*>(data), len);
        if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0) s->fin_received = true;
        return 0;
    } catch (...) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
}

int QuicCore::on_acked_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t offset,
                                   std::uint64_t len, void* user_data, void*) {
    // offset + len is the end of the acknowledged range, and that end is passed to the send
    // buffer.
    if (StreamState* s = of(user_data).stream(id)) s->out.buffer.mark_acked(offset + len);
    return 0;
}

int QuicCore::on_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code,
                              void* user_data, void*) {
    if (StreamState* s = of(user_data).stream(id)) s->reset_code = code;
    return 0;
}

int QuicCore::on_extend_max_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t,
                                        void* user_data, void*) {
    // The peer granted more credit on this stream, so the outgoing side's blocked mark is cleared.
    if (StreamState* s = of(user_data).stream(id)) s->out.blocked = false;
    return 0;
}

// Streams open only once the connection is Established. The new id gets a StreamState whose
// outgoing side carries the same id, which on_acked_stream_data and the writer rely on.
std::expected<std::int64_t, std::string> QuicCore::open_stream() {
    if (state_ != State::Established) return std::unexpected(closed_text());
    std::int64_t id = -1;
    if (const int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr); rv != 0) {
        return std::unexpected(liberr_text(rv));
    }
    streams_[id].out.id = id;
    return id;
}

// Never suspends. The bytes are buffered whole, flush sends what flow control allows now, and the
// full count is returned even if nothing has left yet.
asio::awaitable<std::expected<std::size_t, std::string>> QuicCore::write_stream(
    std::int64_t id, std::span<const std::uint8_t> bytes) {
    StreamState* s = stream(id);
    if (!open() || s == nullptr) co_return std::unexpected(closed_text());
    if (s->out.shut) co_return std::unexpected(std::string("the node stopped the stream"));
    s->out.buffer.append(bytes);
    flush();
    rearm_timer();
    co_return bytes.size();
}

// Checks in order: data, then reset, then FIN, then whether the connection is closed. So buffered
// bytes are always delivered before a reset error or end of stream. For example, with 10 bytes
// buffered and a 4-byte buffer it returns 4, keeps 6, and returns 4 bytes of credit to the stream
// and to the connection.
asio::awaitable<std::expected<std::size_t, std::string>> QuicCore::read_stream(
    std::int64_t id, std::span<std::uint8_t> buffer) {
    for (;;) {
        StreamState* s = stream(id);
        if (s == nullptr) co_return std::unexpected(closed_text());
        if (!s->received.empty()) {
            const std::size_t n = std::min(buffer.size(), s->received.size());
            std::memcpy(buffer.data(), s->received.data(), n);
            s->received.erase(0, n);
            // Credit goes back as the bytes are read, so the window bounds what we buffer.
            if (open()) {
                ngtcp2_conn_extend_max_stream_offset(conn_, id, n);
                ngtcp2_conn_extend_max_offset(conn_, n);
                flush();
                rearm_timer();
            }
            co_return n;
        }
        if (s->reset_code) {
            co_return std::unexpected(
                util::format("the node reset the stream (error {})", *s->reset_code));
        }
        if (s->fin_received) co_return std::size_t{0};
        if (!open() || stopped_) co_return std::unexpected(closed_text());
        // Sleeps until something wakes the waiters. The loop then rechecks from the top, looking
        // the stream up again.
        co_await wait_until(Clock::time_point::max());
    }
}

// Repeat calls do nothing. The peer is asked to stop sending, with application error 0, only while
// the connection is live and the peer has neither finished nor reset the stream.
void QuicCore::release_read(std::int64_t id) {
    StreamState* s = stream(id);
    if (s == nullptr || s->read_released) return;
    s->read_released = true;
    s->received.clear();
    if (open() && !stopped_ && !s->fin_received && !s->reset_code) {
        ngtcp2_conn_shutdown_stream_read(conn_, 0, id, 0);
        flush();
        rearm_timer();
    }
}

}  // namespace tonvera::client::detail
