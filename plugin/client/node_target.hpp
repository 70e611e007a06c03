// Where and how to reach a node: built from a session answer or given directly.
#pragma once

#include <optional>
#include <string>

namespace tonvera {

struct NodeTarget {
    std::string addr{};                     // "host:port", parsed by client::connect
    std::string join_code{};                // sent in the hello, trimmed
    std::string cert_file{};                // PEM file of the roots to trust; empty for none
    std::optional<std::string> cert_pem{};  // roots pinned by the account service's answer

    friend bool operator==(const NodeTarget&, const NodeTarget&) = default;
};

}  // namespace tonvera
