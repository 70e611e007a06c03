/*
 * Checks how judge_node_error turns each NodeError variant into a SessionOutcome: Fail, Retry,
 * NoAnswer or Ended. Each variant is checked for a direct node target (second argument false) and
 * for an account target (true). Every table row runs with both values of the resume flag, so none
 * of those outcomes may depend on it. SessionFull gets its own test because only the resume flag
 * changes its verdict. The last test shows that an Ended error's own text leaves its reason out.
 */
#include "plugin/streamer/outcome.hpp"

#include <gtest/gtest.h>

namespace tonvera::streamer {
namespace {

using E = NodeError;
using O = SessionOutcome;

// One table row: an error and the outcome expected when judge_node_error's second argument is
// false, then when it is true.
struct Case {
    NodeError error;
    SessionOutcome node_target;  // via_account false
    SessionOutcome account;      // via_account true
};

// The two columns differ in three rows. NoAnswer becomes Retry for a node target but NoAnswer with
// a network hint through an account. Unauthorized and Restarted fail for a node target but are
// retried through an account, keeping the same text.
TEST(JudgeNodeError, EveryVariantForBothTargets) {
    // The hint embeds the address that the NoAnswer error carries, between the parentheses.
    const std::string firewall =
        "No answer from Tonvera's audio server (192.0.2.1:4433). Tonvera streams over UDP, which "
        "a firewall, VPN, or work or school network may block. Try another network.";
    const std::string unauthorized = "The node didn't accept this join code.";
    const std::string restarted = "This session was restarted; its join code no longer works.";
    const Case cases[] = {
        {E::BadAddress{" x "}, O::Fail{"\" x \" isn't a node address (host:port)."},
         O::Fail{"\" x \" isn't a node address (host:port)."}},
        {E::Resolve{"nowhere:1"}, O::Retry{"Couldn't find nowhere:1. Check the node address."},
         O::Retry{"Couldn't find nowhere:1. Check the node address."}},
        // A rejected pinned root has no path: nothing stands between "file" and the colon.
        {E::CertFile{"", "bad"}, O::Fail{"Couldn't read the certificate file : bad"},
         O::Fail{"Couldn't read the certificate file : bad"}},
        {E::NotTrusted{}, O::Fail{"The node's certificate isn't trusted (expired or self-signed)."},
         O::Fail{"The node's certificate isn't trusted (expired or self-signed)."}},
        {E::NoAnswer{"192.0.2.1:4433"},
         O::Retry{"No node answered at 192.0.2.1:4433. Is it running?"}, O::NoAnswer{firewall}},
        {E::Connect{"boom"}, O::Retry{"Couldn't connect: boom"},
         O::Retry{"Couldn't connect: boom"}},
        {E::Unauthorized{}, O::Fail{unauthorized}, O::Retry{unauthorized}},
        {E::UnsupportedVersion{},
         O::Fail{"This plugin and the node are different Tonvera versions. Update the plugin."},
         O::Fail{"This plugin and the node are different Tonvera versions. Update the plugin."}},
        {E::NoResponse{}, O::Retry{"The node connected but didn't respond. Try again."},
         O::Retry{"The node connected but didn't respond. Try again."}},
        {E::Unexpected{"Hello { protocol_version: 1, token: \"x\" }"},
         O::Retry{"Unexpected reply from the node: Hello { protocol_version: 1, token: \"x\" }"},
         O::Retry{"Unexpected reply from the node: Hello { protocol_version: 1, token: \"x\" }"}},
        // The reason code travels on, so the run shows the reason's own text.
        {E::Ended{"removed"}, O::Ended{"removed"}, O::Ended{"removed"}},
        {E::Restarted{}, O::Fail{restarted}, O::Retry{restarted}},
        {E::Refused{"maintenance"}, O::Fail{"The node refused the connection: maintenance"},
         O::Fail{"The node refused the connection: maintenance"}},
    };
    for (const Case& c : cases) {
        // The resume flag is varied over every row to prove that the outcome ignores it for all of
        // these variants.
        for (const bool resuming : {false, true}) {
            // The error's text labels whichever row fails.
            EXPECT_EQ(judge_node_error(c.error, false, resuming), c.node_target) << c.error.text();
            EXPECT_EQ(judge_node_error(c.error, true, resuming), c.account) << c.error.text();
        }
    }
}

// Only the third argument matters here: a fresh run fails and a resumed run retries, with the same
// text for both targets.
TEST(JudgeNodeError, SessionFullIsRetriedOnlyByARunThatHasStreamed) {
    const std::string text =
        "This voice channel already has as many people streaming as Tonvera allows. Ask someone "
        "to disconnect first.";
    for (const bool via_account : {false, true}) {
        EXPECT_EQ(judge_node_error(E::SessionFull{}, via_account, false), O{O::Fail{text}});
        EXPECT_EQ(judge_node_error(E::SessionFull{}, via_account, true), O{O::Retry{text}});
    }
}

// The reason code is still passed on to the outcome, as the Ended row above shows, but the error's
// own text is generic.
TEST(NodeError, EndedHidesItsReason) {
    EXPECT_EQ(NodeError(E::Ended{"idle"}).text(), "This session has ended.");
}

}  // namespace
}  // namespace tonvera::streamer
