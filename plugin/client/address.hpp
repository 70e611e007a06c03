// The node address "host:port": parsing, the server-name rule, and name lookup on a thread
// of our own.
#pragma once

#include "plugin/client/node_error.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tonvera::client {

struct NodeAddress {
    std::string host;  // brackets removed
    std::uint16_t port = 0;
    bool operator==(const NodeAddress&) const = default;
};

// Trims the text, splits it at its last ':', reads the port (an optional '+', decimal digits,
// at most 65535) and strips every leading '[' and trailing ']' from the host. Failures are
// NodeError::BadAddress carrying addr as given.
std::expected<NodeAddress, NodeError> parse_node_address(std::string_view addr);

// Whether host can name a TLS server: an IP address literal or a DNS name.
bool is_valid_server_name(std::string_view host);

// The address to connect to: the first IPv4 address in the resolver's order, else the first.
std::optional<asio::ip::udp::endpoint> choose_peer(
    const std::vector<asio::ip::udp::endpoint>& addresses);

// An IP literal is taken as it is; any other host is looked up with the system resolver on a
// detached thread, so that abandoning the wait never waits for a slow lookup. Empty when the
// lookup fails or finds nothing.
asio::awaitable<std::vector<asio::ip::udp::endpoint>> resolve(std::string host, std::uint16_t port);

}  // namespace tonvera::client
