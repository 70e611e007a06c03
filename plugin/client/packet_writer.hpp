// The packet writer that a client and a server connection share.
#pragma once

#include "plugin/client/datagram_queue.hpp"
#include "plugin/client/quic_common.hpp"

#include <ngtcp2/ngtcp2.h>

#include <cstdint>
#include <functional>
#include <span>

namespace tonvera::client::quic {

// Writes one burst of packets, handing each to send: stream data of the given streams first,
// then the queued datagrams (if any) oldest first, then whatever else the connection has
// (acknowledgements, retransmissions). The burst ends when the connection may send nothing
// more now (congestion window, pacing) or after one send quantum of packets; the pacing time
// is then updated once for the whole burst, and the connection's expiry says when the next
// burst may go. A queued datagram that can never go out (too large for the path, or the peer
// takes none) is dropped. Returns 0, or the ngtcp2 error that ends the connection.
int write_packets(ngtcp2_conn* conn, std::span<std::uint8_t> buffer,
                  std::span<OutgoingStream* const> streams, DatagramQueue* datagrams,
                  const std::function<void(std::span<const std::uint8_t>)>& send);

}  // namespace tonvera::client::quic
