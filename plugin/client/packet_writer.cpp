#include "plugin/client/packet_writer.hpp"

#include <algorithm>

namespace tonvera::client::quic {

namespace {

OutgoingStream* stream_with_data(std::span<OutgoingStream* const> streams) {
    for (OutgoingStream* s : streams) {
        if (!s->blocked && !s->shut && s->buffer.has_unsent()) return s;
    }
    return nullptr;
}

// The next unsent bytes of a stream in one packet (with whatever else the connection has to
// send); marks what ngtcp2 took as written.
ngtcp2_ssize write_stream_data(ngtcp2_conn* conn, std::span<std::uint8_t> buffer,
                               OutgoingStream& stream, ngtcp2_pkt_info& info, ngtcp2_tstamp ts) {
    ngtcp2_vec data = stream.buffer.unsent();
    const bool fin = stream.buffer.fin_after_unsent();
    ngtcp2_ssize taken = -1;
    const ngtcp2_ssize n = ngtcp2_conn_writev_stream(
        conn, nullptr, &info, buffer.data(), buffer.size(), &taken,
        fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : NGTCP2_WRITE_STREAM_FLAG_NONE, stream.id, &data,
        data.len > 0 ? 1 : 0, ts);
    if (n >= 0 && taken >= 0) {
        const auto len = static_cast<std::size_t>(taken);
        stream.buffer.mark_written(len, fin && len == data.len);
    }
    return n;
}

// The datagram path: the oldest queued datagram in one packet (with whatever else the
// connection has to send). It leaves the queue once ngtcp2 took it; a packet may go without
// it (then it is tried again in the next one).
ngtcp2_ssize write_datagram(ngtcp2_conn* conn, std::span<std::uint8_t> buffer,
                            DatagramQueue& datagrams, ngtcp2_pkt_info& info, ngtcp2_tstamp ts) {
    const std::span<const std::uint8_t> bytes = datagrams.front();
    ngtcp2_vec data{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    int accepted = 0;
    // The id only matters to ngtcp2's acknowledgement and loss callbacks, which count.
    const ngtcp2_ssize n = ngtcp2_conn_writev_datagram(
        conn, nullptr, &info, buffer.data(), buffer.size(), &accepted,
        NGTCP2_WRITE_DATAGRAM_FLAG_NONE, datagrams.sent(), &data, 1, ts);
    if (n >= 0 && accepted != 0) datagrams.pop_sent();
    return n;
}

}  // namespace

int write_packets(ngtcp2_conn* conn, std::span<std::uint8_t> buffer,
                  std::span<OutgoingStream* const> streams, DatagramQueue* datagrams,
                  const std::function<void(std::span<const std::uint8_t>)>& send) {
    const ngtcp2_tstamp ts = now();
    ngtcp2_pkt_info info{};
    const std::size_t burst = std::max<std::size_t>(
        1, ngtcp2_conn_get_send_quantum(conn) / ngtcp2_conn_get_max_tx_udp_payload_size(conn));
    std::size_t written = 0;
    while (written < burst) {
        ngtcp2_ssize nwrite = 0;
        if (OutgoingStream* stream = stream_with_data(streams)) {
            nwrite = write_stream_data(conn, buffer, *stream, info, ts);
            if (nwrite == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
                stream->blocked = true;
                continue;
            }
            if (nwrite == NGTCP2_ERR_STREAM_SHUT_WR || nwrite == NGTCP2_ERR_STREAM_NOT_FOUND) {
                stream->shut = true;
                stream->buffer.discard();
                continue;
            }
        } else if (datagrams != nullptr && !datagrams->empty()) {
            if (datagrams->front().size() > max_datagram_payload(conn).value_or(0)) {
                // It would never be taken: ngtcp2 writes nothing for it, as if the path were
                // busy.
                datagrams->drop_front();
                continue;
            }
            nwrite = write_datagram(conn, buffer, *datagrams, info, ts);
            // Too large for the peer, or the peer takes no datagrams: this one fails, the
            // connection goes on.
            if (nwrite == NGTCP2_ERR_INVALID_ARGUMENT || nwrite == NGTCP2_ERR_INVALID_STATE) {
                datagrams->drop_front();
                continue;
            }
        } else {
            nwrite = ngtcp2_conn_write_pkt(conn, nullptr, &info, buffer.data(), buffer.size(), ts);
        }
        if (nwrite < 0) return static_cast<int>(nwrite);
        // Nothing written: nothing to send, or the congestion window or pacing holds it back.
        if (nwrite == 0) break;
        send(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(nwrite)));
        ++written;
    }
    ngtcp2_conn_update_pkt_tx_time(conn, ts);
    return 0;
}

}  // namespace tonvera::client::quic
