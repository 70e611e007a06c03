// Every way that building the client configuration, connecting to a node or shaking hands
// with it can fail, each with the text the user sees.
#pragma once

#include <concepts>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tonvera {

struct NodeError {
    struct BadAddress {
        std::string addr;  // as given, untrimmed
        bool operator==(const BadAddress&) const = default;
    };
    struct Resolve {
        std::string addr;  // as given, untrimmed
        bool operator==(const Resolve&) const = default;
    };
    struct CertFile {
        std::string path;
        std::string error;
        bool operator==(const CertFile&) const = default;
    };
    struct NotTrusted {
        bool operator==(const NotTrusted&) const = default;
    };
    struct NoAnswer {
        std::string addr;  // trimmed
        bool operator==(const NoAnswer&) const = default;
    };
    struct Connect {
        std::string error;
        bool operator==(const Connect&) const = default;
    };
    struct Unauthorized {
        bool operator==(const Unauthorized&) const = default;
    };
    struct UnsupportedVersion {
        bool operator==(const UnsupportedVersion&) const = default;
    };
    struct NoResponse {
        bool operator==(const NoResponse&) const = default;
    };
    struct Unexpected {
        std::string description;
        bool operator==(const Unexpected&) const = default;
    };
    struct Ended {
        std::string reason;
        bool operator==(const Ended&) const = default;
    };
    struct SessionFull {
        bool operator==(const SessionFull&) const = default;
    };
    struct Restarted {
        bool operator==(const Restarted&) const = default;
    };
    struct Refused {
        std::string message;
        bool operator==(const Refused&) const = default;
    };

    using Value = std::variant<BadAddress, Resolve, CertFile, NotTrusted, NoAnswer, Connect,
                               Unauthorized, UnsupportedVersion, NoResponse, Unexpected, Ended,
                               SessionFull, Restarted, Refused>;
    Value value;

    // A NodeError is one of its cases, so each case converts to it.
    template <class V>
        requires(!std::same_as<std::remove_cvref_t<V>, NodeError> &&
                 std::is_constructible_v<Value, V &&>)
    NodeError(V&& v) : value(std::forward<V>(v)) {}  // NOLINT(google-explicit-constructor)

    // The display text the editor shows.
    std::string text() const;

    bool operator==(const NodeError&) const = default;
};

}  // namespace tonvera
