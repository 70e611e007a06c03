// How a closed connection to a node ended: the node's two application close codes, or
// anything else with the QUIC client's description.
#pragma once

#include "plugin/client/quic.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tonvera {

struct CloseKind {
    struct Ended {
        std::string reason;  // the close reason as UTF-8, invalid sequences replaced
        bool operator==(const Ended&) const = default;
    };
    struct Restarting {
        bool operator==(const Restarting&) const = default;
    };
    struct Other {
        std::string text;  // the QUIC client's description of the close
        bool operator==(const Other&) const = default;
    };

    using Value = std::variant<Ended, Restarting, Other>;
    Value value;

    template <class V>
        requires(!std::same_as<std::remove_cvref_t<V>, CloseKind> &&
                 std::is_constructible_v<Value, V &&>)
    CloseKind(V&& v) : value(std::forward<V>(v)) {}  // NOLINT(google-explicit-constructor)

    bool operator==(const CloseKind&) const = default;
};

namespace client {

inline constexpr std::uint64_t CLOSE_CODE_ENDED = 2;       // the session ended; reason given
inline constexpr std::uint64_t CLOSE_CODE_RESTARTING = 3;  // the node restarted

// Only an application close made by the peer is looked at for its code.
CloseKind classify_close(const QuicCloseError& error);

// Nothing while the connection is open; how it ended once it has.
std::optional<CloseKind> close_reason(const QuicConnection& connection);

}  // namespace client
}  // namespace tonvera
