/*
 * Tests the Streamer handle against the shared state of a StreamRig: status changes, log lines
 * under the instance prefix, run counters, and who holds the audio reader. A run takes the reader
 * out of the shared state while it is live and parks it again when it ends. That happens
 * asynchronously, so tests poll with eventually before checking it. Disconnect always leaves the
 * status Idle. It logs its line only when a run was still the handle's, even if that run already
 * saw the stop.
 */
#include "plugin/streamer/streamer.hpp"

#include "tests/plugin/streamer/rig.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace tonvera {
namespace {

using testing::eventually;
using testing::LogCursor;

// One plug-in instance's streaming side with its handle.
struct Instance : testing::StreamRig {
    // The Streamer is built on the rig's own shared state, so the test reads status, counters and
    // the reader through the same object the run uses.
    Instance() : streamer(std::make_unique<Streamer>(shared)) {}

    // Looks without taking: a reader taken to look at would be missing for a run starting
    // at that moment, and the run would end at once.
    bool reader_parked() const { return shared->reader_parked(); }

    // Held by pointer so a test can destroy the handle on its own and check what that does to a
    // live run.
    std::unique_ptr<Streamer> streamer;
};

// The address is passed through untouched, spaces included, and the join code is fixed.
ConnectTarget node_target(std::string addr) {
    return {ConnectTarget::Node{NodeTarget{.addr = std::move(addr), .join_code = "code"}}};
}

// With no run, disconnect only overwrites the earlier Failed status with Idle; it writes no line
// under the prefix and leaves the reader parked.
TEST(Streamer, DisconnectWithoutARunOnlySetsIdle) {
    const LogCursor log;
    Instance one;
    one.shared->set_status({StreamStatus::Failed{"earlier"}});
    one.streamer->disconnect();
    EXPECT_EQ(one.streamer->status(), StreamStatus{StreamStatus::Idle{}});
    EXPECT_EQ(log.text().find(one.prefix()), std::string::npos);
    EXPECT_TRUE(one.reader_parked());
}

TEST(Streamer, ARunHoldsTheReaderUntilDisconnectParksItAgain) {
    const LogCursor log;
    Instance one;
    // The leading and trailing spaces reach the log verbatim, which is why the expected line has
    // two spaces after the colon.
    one.streamer->connect(node_target(" 127.0.0.1:9 "));
    EXPECT_EQ(one.streamer->status(), StreamStatus{StreamStatus::Connecting{}});
    EXPECT_TRUE(log.contains(one.prefix() + "Connect:  127.0.0.1:9 \n"));
    // The run takes the reader on its own schedule, so this waits rather than checking at once.
    ASSERT_TRUE(eventually([&] { return !one.reader_parked(); }));

    // A second Connect during the run changes nothing and logs nothing.
    one.streamer->connect(node_target("127.0.0.1:10"));
    EXPECT_EQ(log.text().find("127.0.0.1:10"), std::string::npos);

    // Set here so the check below shows that disconnect clears the capture's streaming flag.
    one.capture->streaming.store(true);
    one.streamer->disconnect();
    const std::string text = log.text();
    EXPECT_NE(text.find(one.prefix() + "Disconnect\n"), std::string::npos) << text;
    EXPECT_EQ(one.streamer->status(), StreamStatus{StreamStatus::Idle{}});
    EXPECT_FALSE(one.capture->streaming.load());
    EXPECT_TRUE(one.reader_parked());
}

TEST(Streamer, DisconnectLogsItsLineEvenWhenTheRunSawTheStopFirst) {
    // Disconnect raises the stop flag before it takes its lock: a run that notices at once
    // may already have stored Idle when the handle looks. It ended because of the
    // disconnect, not by itself.
    const LogCursor log;
    Instance one;
    one.streamer->connect(node_target("127.0.0.1:9"));
    ASSERT_TRUE(eventually([&] { return !one.reader_parked(); }));
    // Raising stop by hand is what disconnect does first; the run then parks the reader and stores
    // Idle before the handle's disconnect is called.
    one.shared->stop.store(true);
    ASSERT_TRUE(eventually([&] { return one.reader_parked(); }));
    ASSERT_EQ(one.streamer->status(), StreamStatus{StreamStatus::Idle{}});
    one.streamer->disconnect();
    EXPECT_TRUE(log.contains(one.prefix() + "Disconnect\n")) << log.text();
    EXPECT_EQ(one.streamer->status(), StreamStatus{StreamStatus::Idle{}});
}

TEST(Streamer, ConnectZeroesTheRunCountersButKeepsTheRoundTripTime) {
    Instance one;
    one.shared->packets_sent.store(10);
    one.shared->send_failures.store(2);
    one.shared->packets_lost.store(3);
    one.shared->rtt_ms.store(42);
    // The capture's dropped frame count is a run counter too and is zeroed by connect.
    one.capture->dropped_frames.store(480);
    one.streamer->connect(node_target("127.0.0.1:9"));
    EXPECT_EQ(one.shared->packets_sent.load(), 0u);
    EXPECT_EQ(one.shared->send_failures.load(), 0u);
    EXPECT_EQ(one.shared->packets_lost.load(), 0u);
    EXPECT_EQ(one.capture->dropped_frames.load(), 0u);
    EXPECT_EQ(one.shared->rtt_ms.load(), 42u);
}

TEST(Streamer, AnAccountRunStartsByNamingTheServiceItAsks) {
    const LogCursor log;
    Instance one;
    testing::LinkedAccount service;
    // The held reply keeps the session request unanswered, so the run cannot get past Starting.
    service.server.script("POST", "/v1/session", testing::ScriptedReply::hold());
    one.streamer->connect({ConnectTarget::Account{service.account}});
    EXPECT_EQ(one.streamer->status(), StreamStatus{StreamStatus::Starting{}});
    EXPECT_TRUE(
        log.contains(one.prefix() + "Connect: asking " + service.server.url() + " for a session\n"))
        << log.text();
    // Even after the service has received the request, the status stays Starting while the reply
    // is held.
    ASSERT_TRUE(service.server.wait_for_requests(1, std::chrono::seconds(10)));
    EXPECT_EQ(one.streamer->status(), StreamStatus{StreamStatus::Starting{}});
}

TEST(Streamer, ARunWithoutTheReaderFailsAndTheNextConnectStartsAfresh) {
    const LogCursor log;
    Instance one;
    // With the reader taken by the test, the run finds none and fails with the capture-in-use
    // message.
    auto reader = one.shared->take_reader();
    one.streamer->connect(node_target("127.0.0.1:9"));
    ASSERT_TRUE(eventually([&] {
        return one.streamer->status() ==
               StreamStatus{StreamStatus::Failed{"audio capture is already in use"}};
    }));

    // The reader is returned and a counter is dirtied so the next connect can be seen to start
    // from Connecting with zeroed counters despite the earlier failure.
    one.shared->put_reader(std::move(*reader));
    one.shared->packets_sent.store(7);
    one.streamer->connect(node_target("127.0.0.1:11"));
    EXPECT_EQ(one.streamer->status(), StreamStatus{StreamStatus::Connecting{}});
    EXPECT_EQ(one.shared->packets_sent.load(), 0u);
    ASSERT_TRUE(eventually([&] { return !one.reader_parked(); }));
    one.streamer->disconnect();
    EXPECT_TRUE(one.reader_parked());
}

TEST(Streamer, DisconnectAfterARunEndedByItselfLogsNothing) {
    const LogCursor log;
    Instance one;
    auto reader = one.shared->take_reader();
    one.streamer->connect(node_target("127.0.0.1:9"));
    // The run fails by itself here because the reader is missing, so nothing is left for
    // disconnect to stop.
    ASSERT_TRUE(eventually([&] { return !one.streamer->status().is_live(); }));
    one.streamer->disconnect();
    EXPECT_EQ(log.text().find(one.prefix() + "Disconnect"), std::string::npos) << log.text();
    EXPECT_EQ(one.streamer->status(), StreamStatus{StreamStatus::Idle{}});
}

TEST(Streamer, ReleasingTheHandleStopsItsRun) {
    Instance one;
    one.streamer->connect(node_target("127.0.0.1:9"));
    ASSERT_TRUE(eventually([&] { return !one.reader_parked(); }));
    // The checks below run without polling, so destroying the handle must have parked the reader
    // and stored Idle before reset returns.
    one.streamer.reset();
    EXPECT_TRUE(one.reader_parked());
    EXPECT_EQ(one.shared->status(), StreamStatus{StreamStatus::Idle{}});
}

}  // namespace
}  // namespace tonvera
