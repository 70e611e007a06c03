// Later tests restart a node in place while the plug-in reconnects to the same address.
#include "tests/fakes/node/test_node.hpp"

#include "plugin/client/connect.hpp"
#include "tests/support/coroutine.hpp"

#include <gtest/gtest.h>

namespace tonvera::testing {
namespace {

// The lambda gives each attempt a fresh io_context and counts it a success only when run_for
// produced a result and that result holds a value, so a timeout and a failed connect both read as
// false.
TEST(TestNode, RestartsOnTheSamePortWithAFreshRecord) {
    const auto connect_to = [](const std::string& addr) {
        asio::io_context io;
        NodeTarget target{.addr = addr, .join_code = "j", .cert_pem = TestPki::get().ca_pem};
        auto result = run_for(io, client::connect(target));
        return result && result->has_value();
    };
    auto node = std::make_unique<TestNode>();
    const std::string addr = node->addr();
    EXPECT_TRUE(connect_to(addr));
    EXPECT_EQ(node->record().hellos.size(), 1u);

    NodeOptions options;
    // Pinning the new node to the old port keeps the address the same, so the second connect dials
    // exactly what the first did.
    options.port = node->port();
    // The old node goes first, since its destructor stops it and joins its thread, which frees the
    // port before the new node binds it.
    node.reset();
    node = std::make_unique<TestNode>(options);
    EXPECT_EQ(node->addr(), addr);
    EXPECT_TRUE(connect_to(addr));
    // One connection, not two, shows that the record starts empty after the restart.
    EXPECT_EQ(node->record().connections, 1u);
    EXPECT_EQ(node->record().hellos.size(), 1u);
}

}  // namespace
}  // namespace tonvera::testing
