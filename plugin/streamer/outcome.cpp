/*
 * Turns each kind of node error into the outcome of one streaming attempt. Network faults are
 * retried. Other errors depend on two flags: a missing answer is counted, and auth or restart
 * errors are retried, only for account targets, while a full session is retried only when
 * resuming. Everything else fails.
 */
#include "plugin/streamer/outcome.hpp"

#include "util/format.hpp"

namespace tonvera::streamer {

SessionOutcome judge_node_error(NodeError error, bool via_account, bool resuming) {
    // The text is built before the visit, because the Ended branch moves the reason out of the
    // alternative.
    std::string text = error.text();
    using E = NodeError;
    return std::visit(
        [&](auto& e) -> SessionOutcome {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, E::Resolve> || std::is_same_v<T, E::Connect> ||
                          std::is_same_v<T, E::NoResponse> || std::is_same_v<T, E::Unexpected>) {
                return SessionOutcome::Retry{std::move(text)};
            } else if constexpr (std::is_same_v<T, E::NoAnswer>) {
                // For a node given directly, silence is an ordinary retry and does not add to the
                // run's count of missing answers.
                if (!via_account) return SessionOutcome::Retry{std::move(text)};
                return SessionOutcome::NoAnswer{util::format(
                    "No answer from Tonvera's audio server ({}). Tonvera streams over UDP, "
                    "which a firewall, VPN, or work or school network may block. Try another "
                    "network.",
                    e.addr)};
            } else if constexpr (std::is_same_v<T, E::Unauthorized> ||
                                 std::is_same_v<T, E::Restarted>) {
                // An account target asks for a new session, which brings a new join code.
                if (via_account) return SessionOutcome::Retry{std::move(text)};
                return SessionOutcome::Fail{std::move(text)};
            } else if constexpr (std::is_same_v<T, E::SessionFull>) {
                // A full session is retried only once the run has streamed; a first attempt gives
                // up.
                if (resuming) return SessionOutcome::Retry{std::move(text)};
                return SessionOutcome::Fail{std::move(text)};
            } else if constexpr (std::is_same_v<T, E::Ended>) {
                return SessionOutcome::Ended{std::move(e.reason)};
            } else {
                // BadAddress, CertFile, NotTrusted, UnsupportedVersion, Refused.
                return SessionOutcome::Fail{std::move(text)};
            }
        },
        error.value);
}

}  // namespace tonvera::streamer
