/*
 * Maps how a QUIC connection closed onto CloseKind, so that only a peer's application close with
 * code 2 or 3 gets a kind of its own.
 */
#include "plugin/client/close.hpp"

#include "util/unicode.hpp"

namespace tonvera::client {

CloseKind classify_close(const QuicCloseError& error) {
    if (error.kind == QuicCloseError::Kind::PeerApplication) {
        if (error.code == CLOSE_CODE_ENDED) {
            return CloseKind::Ended{util::to_utf8_lossy(error.reason)};
        }
        if (error.code == CLOSE_CODE_RESTARTING) return CloseKind::Restarting{};
    }
    return CloseKind::Other{error.description};
}

std::optional<CloseKind> close_reason(const QuicConnection& connection) {
    const std::optional<QuicCloseError> error = connection.close_error();
    // A connection that is still open has no close error yet, so no kind is reported.
    if (!error) return std::nullopt;
    return classify_close(*error);
}

}  // namespace tonvera::client
