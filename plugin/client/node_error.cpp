/*
 * Turns each NodeError case into the sentence the user is shown, with std::visit over an
 * Overloaded set that has one lambda per alternative of Value.
 */
#include "plugin/client/node_error.hpp"

#include "util/format.hpp"
#include "util/overloaded.hpp"

namespace tonvera {

std::string NodeError::text() const {
    // A case added to Value without a lambda here stops std::visit from compiling, so every case
    // keeps a text.
    return std::visit(
        util::Overloaded{
            [](const BadAddress& e) {
                // The address is shown in quotes, exactly as given, untrimmed.
                return util::format("\"{}\" isn't a node address (host:port).", e.addr);
            },
            [](const Resolve& e) {
                return util::format("Couldn't find {}. Check the node address.", e.addr);
            },
            [](const CertFile& e) {
                return util::format("Couldn't read the certificate file {}: {}", e.path, e.error);
            },
            [](const NotTrusted&) -> std::string {
                return "The node's certificate isn't trusted (expired or self-signed).";
            },
            [](const NoAnswer& e) {
                return util::format("No node answered at {}. Is it running?", e.addr);
            },
            [](const Connect& e) { return util::format("Couldn't connect: {}", e.error); },
            [](const Unauthorized&) -> std::string {
                return "The node didn't accept this join code.";
            },
            [](const UnsupportedVersion&) -> std::string {
                return "This plugin and the node are different Tonvera versions. Update the "
                       "plugin.";
            },
            [](const NoResponse&) -> std::string {
                return "The node connected but didn't respond. Try again.";
            },
            [](const Unexpected& e) {
                return util::format("Unexpected reply from the node: {}", e.description);
            },
            [](const Ended&) -> std::string { return "This session has ended."; },
            [](const SessionFull&) -> std::string {
                return "This voice channel already has as many people streaming as Tonvera "
                       "allows. Ask someone to disconnect first.";
            },
            [](const Restarted&) -> std::string {
                return "This session was restarted; its join code no longer works.";
            },
            [](const Refused& e) {
                return util::format("The node refused the connection: {}", e.message);
            },
        },
        value);
}

}  // namespace tonvera
