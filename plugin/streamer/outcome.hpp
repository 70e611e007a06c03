// The result of one streaming attempt, and how a node error turns into one.
#pragma once

#include "plugin/client/node_error.hpp"

#include <concepts>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tonvera {

struct SessionOutcome {
    struct Fail {
        std::string message;
        bool operator==(const Fail&) const = default;
    };
    struct Retry {
        std::string message;
        bool operator==(const Retry&) const = default;
    };
    struct Ended {
        std::string reason;  // an end-reason code such as "idle"
        bool operator==(const Ended&) const = default;
    };
    struct NoAnswer {
        std::string message;  // retried, but counted: three in a row may end the run
        bool operator==(const NoAnswer&) const = default;
    };
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };

    using Value = std::variant<Fail, Retry, Ended, NoAnswer, Stopped>;
    Value value;

    template <class V>
        requires(!std::same_as<std::remove_cvref_t<V>, SessionOutcome> &&
                 std::is_constructible_v<Value, V &&>)
    SessionOutcome(V&& v) : value(std::forward<V>(v)) {}  // NOLINT(google-explicit-constructor)

    bool operator==(const SessionOutcome&) const = default;
};

namespace streamer {

// Whether a failed connect is retried, given up, counted as a missing answer or ends the
// run. via_account: the target came from a session answer (a retry asks for a new session);
// resuming: the run has streamed before.
SessionOutcome judge_node_error(NodeError error, bool via_account, bool resuming);

}  // namespace streamer
}  // namespace tonvera
