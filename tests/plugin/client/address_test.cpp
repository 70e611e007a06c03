/*
 * Checks, against fixed tables, how parse_node_address splits host and port text, which names
 * is_valid_server_name accepts, and which endpoint choose_peer picks from a resolved list. Each
 * parse case expects either a NodeAddress or a BadAddress error that carries the input exactly as
 * given, surrounding blanks included. The server-name and peer tests do not depend on parsing or
 * on each other.
 */
#include "plugin/client/address.hpp"

#include <gtest/gtest.h>

namespace tonvera::client {
namespace {

// Only the whole input is trimmed. The port accepts one leading plus and leading zeros, and the
// range is 0 to 65535 inclusive. Doubled brackets still give the bare IPv6 literal.
TEST(NodeAddressParsing, Table) {
    struct Case {
        std::string addr;
        std::optional<NodeAddress> parsed;  // none: BadAddress carrying addr untrimmed
    };
    const Case cases[] = {
        {"  192.0.2.10:4433  ", NodeAddress{"192.0.2.10", 4433}},
        {"[2001:db8::1]:4433", NodeAddress{"2001:db8::1", 4433}},
        {"[[2001:db8::1]]:4433", NodeAddress{"2001:db8::1", 4433}},
        {"node.example:+4433", NodeAddress{"node.example", 4433}},
        {"node.example:004433", NodeAddress{"node.example", 4433}},
        {"node.example:0", NodeAddress{"node.example", 0}},
        {"node.example:65535", NodeAddress{"node.example", 65535}},
        // Without brackets an IPv6 literal splits at its last colon like any text.
        {"2001:db8::1", NodeAddress{"2001:db8:", 1}},
        // The parts are not trimmed on their own: a blank before the colon stays in the host.
        {"node.example :4433", NodeAddress{"node.example ", 4433}},
        {"192.0.2.10", std::nullopt},
        {"192.0.2.10:", std::nullopt},
        {":4433", std::nullopt},
        {"[]:4433", std::nullopt},
        {"node.example:65536", std::nullopt},
        {"node.example:-1", std::nullopt},
        {"node.example:+", std::nullopt},
        {"node.example:++1", std::nullopt},
        {"node.example: 4433", std::nullopt},
        {"node.example:44x", std::nullopt},
        {"node.example:99999999999999999999", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases) {
        // An error case compares the whole NodeError, so both the kind and the text must match.
        // For example, "   " fails with BadAddress{"   "} and not with an empty string.
        const auto parsed = parse_node_address(c.addr);
        if (c.parsed) {
            ASSERT_TRUE(parsed.has_value()) << c.addr;
            EXPECT_EQ(*parsed, *c.parsed) << c.addr;
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.addr;
            EXPECT_EQ(parsed.error(), NodeError(NodeError::BadAddress{c.addr})) << c.addr;
        }
    }
}

// Rejects dotted quads with three parts, with an octet of 300, or with hex or zero-padded octets.
// It also rejects blanks, empty or hyphen-edged labels, and "2001:db8:". That is the host an
// unbracketed IPv6 literal parses to in the Table test, so such a parse can never pass as a server
// name.
TEST(NodeAddressParsing, ServerNames) {
    for (const char* good : {"localhost", "127.0.0.1", "::1", "2001:db8::1", "node-1.example",
                             "a_b.example", "example.com."}) {
        EXPECT_TRUE(is_valid_server_name(good)) << good;
    }
    for (const char* bad :
         {"1.2.3", "192.0.2.300", "my host", "-a.example", "a-.example", "a..example", "",
          "exa*mple", "2001:db8:", "0x7f.0.0.1", "127.000.0.1"}) {
        EXPECT_FALSE(is_valid_server_name(bad)) << bad;
    }
}

TEST(NodeAddressParsing, FirstIpv4AddressIsPreferred) {
    using asio::ip::make_address;
    using Endpoint = asio::ip::udp::endpoint;
    const Endpoint v6a(make_address("2001:db8::1"), 1);
    const Endpoint v6b(make_address("2001:db8::2"), 1);
    const Endpoint v4a(make_address("192.0.2.1"), 1);
    const Endpoint v4b(make_address("192.0.2.2"), 1);
    // IPv4 wins even when it is listed after IPv6, and among IPv4 endpoints the first one listed
    // wins. With only IPv6, the first listed wins (v6b, not the lower v6a). An empty list gives
    // nullopt.
    EXPECT_EQ(choose_peer({v6a, v4a, v4b}), v4a);
    EXPECT_EQ(choose_peer({v6b, v6a}), v6b);
    EXPECT_EQ(choose_peer({}), std::nullopt);
}

}  // namespace
}  // namespace tonvera::client
