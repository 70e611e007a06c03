// streamer::run against the fake account service: how each session answer steers the run,
// stops while a request is out or a retry waits, and the give-up after three unanswered
// connects, with the run's log lines.
#include "plugin/streamer/run.hpp"

#include "tests/fakes/node/test_node.hpp"
#include "tests/fakes/relay/udp_relay.hpp"
#include "tests/plugin/streamer/rig.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tonvera {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::LinkedAccount;
using testing::LogCursor;
using testing::ScriptedReply;
using testing::StreamRig;
using Clock = std::chrono::steady_clock;

const std::string NOT_LINKED_TEXT =
    "This plugin isn't linked to a Discord account (anymore). Link it again.";

// A run on a thread of its own, stopped and joined when the test is done with it.
class RunThread {
public:
    RunThread(StreamRig& rig, ConnectTarget target, streamer::RunOptions options = {})
        : shared_(rig.shared) {
        thread_ = std::thread([shared = rig.shared, target = std::move(target), options] {
            streamer::run(target, shared, options);
        });
    }
    ~RunThread() { stop(); }

    // Sets the stop flag and waits for the run; how long the run took to notice.
    Clock::duration stop() {
        const auto start = Clock::now();
        shared_->stop.store(true);
        if (thread_.joinable()) thread_.join();
        return Clock::now() - start;
    }

private:
    std::shared_ptr<StreamShared> shared_;
    std::thread thread_;
};

// The kinds of status a run goes through, each change noted once, sampled every millisecond
// on a thread of its own until the trail is released.
class StatusTrail {
public:
    explicit StatusTrail(const StreamRig& rig) : rig_(rig) {
        thread_ = std::thread([this] {
            while (!done_.load()) {
                sample();
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    ~StatusTrail() { finish(); }

    // The trail up to the status that stands now.
    std::vector<std::size_t> finish() {
        done_.store(true);
        if (thread_.joinable()) thread_.join();
        sample();
        const std::lock_guard lock(mutex_);
        return kinds_;
    }

private:
    void sample() {
        const std::size_t kind = rig_.status().value.index();
        const std::lock_guard lock(mutex_);
        if (kinds_.empty() || kinds_.back() != kind) kinds_.push_back(kind);
    }

    const StreamRig& rig_;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::vector<std::size_t> kinds_;
    std::thread thread_;
};

template <class Status>
const std::size_t kind_of = StreamStatus::Value(Status{}).index();

ConnectTarget account_target(const LinkedAccount& service) {
    return {ConnectTarget::Account{service.account}};
}

TEST(Run, SessionAnswersEndOrRetryTheRun) {
    using Check = std::function<bool(const StreamStatus&)>;
    const auto is = [](StreamStatus wanted) {
        return Check([wanted](const StreamStatus& s) { return s == wanted; });
    };
    const auto retrying = [](std::string message_start) {
        return Check([message_start](const StreamStatus& s) {
            const auto* r = std::get_if<StreamStatus::Reconnecting>(&s.value);
            return r && r->attempt == 1 && r->message.starts_with(message_start);
        });
    };
    struct Case {
        const char* what;
        ScriptedReply reply;
        Check status;
        std::string line;  // a line the answer adds, if any
    };
    ScriptedReply update = testing::service_error(426, "update_required", "Update Tonvera.");
    update.body = R"({"error":"update_required","message":"Update Tonvera.",)"
                  R"("downloadUrl":"https://dl.example.test/new"})";
    const Case cases[] = {
        {"not linked", ScriptedReply::json(401, "{}"), is({StreamStatus::Failed{NOT_LINKED_TEXT}}),
         "WARN  {}Stopped: " + NOT_LINKED_TEXT},
        {"retried code", testing::service_error(503, "no_nodes", "No node is free."),
         retrying("No node is free."), "INFO  {}The bot answered no_nodes"},
        {"code not retried", testing::service_error(400, "bad_request", "Nope."),
         is({StreamStatus::Failed{"Nope."}}), "INFO  {}The bot answered bad_request"},
        {"full on a fresh run", testing::service_error(503, "at_capacity", "Full."),
         is({StreamStatus::Failed{"Full."}}), "WARN  {}Stopped: Full."},
        {"ended", testing::service_error(410, "ended", "", "removed"),
         is({StreamStatus::Ended{"The bot was removed from the voice channel."}}),
         "INFO  {}Ended: The bot was removed from the voice channel."},
        {"update required", update, is({StreamStatus::Failed{"Update Tonvera."}}),
         "WARN  {}Stopped: Update Tonvera."},
        {"garbage", ScriptedReply::text(200, "not json"),
         retrying("Unexpected reply from the Tonvera server: "), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LogCursor log;
        StreamRig rig;
        LinkedAccount service;
        service.server.script("POST", "/v1/session", c.reply);
        // The retry wait lasts 30 s or more, so a stop that ends it in a few seconds cut it
        // short however slow the machine.
        RunThread run(rig, account_target(service), {.retry_unit = 30s});
        ASSERT_TRUE(eventually([&] { return c.status(rig.status()); }));
        if (!c.line.empty()) {
            std::string line = c.line;
            line.replace(line.find("{}"), 2, rig.prefix());
            EXPECT_TRUE(log.contains(line)) << log.text();
        }
        // A retry wait ends on the next 20 ms step of a stop, without a closing line.
        if (rig.status().is_live()) {
            EXPECT_LT(run.stop(), 10s);
            EXPECT_EQ(rig.status(), StreamStatus{StreamStatus::Idle{}});
            EXPECT_EQ(log.text().find(rig.prefix() + "Stopped"), std::string::npos);
        } else {
            run.stop();
        }
        EXPECT_FALSE(rig.capture->streaming.load());
        EXPECT_TRUE(rig.shared->take_reader().has_value());
        const std::vector<std::string> bodies = service.session_bodies();
        ASSERT_FALSE(bodies.empty());
        EXPECT_EQ(bodies[0], "{\n  \"resume\": false\n}");
        if (std::string(c.what) == "not linked") {
            EXPECT_FALSE(service.account->session_credentials());
        }
        if (std::string(c.what) == "update required") {
            EXPECT_EQ(service.account->update_url(), "https://dl.example.test/new");
        }
    }
}

TEST(Run, WithoutAStoredTokenNothingIsAsked) {
    StreamRig rig;
    LinkedAccount service;
    service.account->clear_credentials();
    streamer::run(account_target(service), rig.shared, {});
    EXPECT_EQ(rig.status(), StreamStatus{StreamStatus::Failed{NOT_LINKED_TEXT}});
    EXPECT_EQ(service.server.request_count(), 0u);
    EXPECT_TRUE(service.account->session_credentials() == std::nullopt);
}

TEST(Run, AStopWhileTheSessionIsAskedForEndsTheRunAtOnce) {
    const LogCursor log;
    StreamRig rig;
    LinkedAccount service;
    service.server.script("POST", "/v1/session", ScriptedReply::hold());
    RunThread run(rig, account_target(service));
    ASSERT_TRUE(service.server.wait_for_requests(1, 10s));
    // A run that did not hear the stop would wait out the request's 5 s limit.
    EXPECT_LT(run.stop(), 2500ms);
    EXPECT_EQ(rig.status(), StreamStatus{StreamStatus::Idle{}});
    EXPECT_TRUE(testing::instance_lines(log, rig.shared->instance).empty()) << log.text();
}

TEST(Run, TheThirdUnansweredConnectOfAFreshRunEndsIt) {
    const LogCursor log;
    testing::TestNode node;
    testing::UdpRelay relay("127.0.0.1", node.port());
    relay.set_black_hole(true);
    StreamRig rig;
    LinkedAccount service;
    service.server.script("POST", "/v1/session", testing::session_reply(relay.addr()));
    StatusTrail trail(rig);
    streamer::run(account_target(service), rig.shared,
                  {.connect_timeout = 300ms, .retry_unit = 100ms});
    // Connecting belongs to the run's first attempt; the later ones stay Reconnecting.
    EXPECT_EQ(trail.finish(),
              (std::vector<std::size_t>{
                  kind_of<StreamStatus::Idle>, kind_of<StreamStatus::Connecting>,
                  kind_of<StreamStatus::Reconnecting>, kind_of<StreamStatus::Failed>}));

    const std::string hint = "No answer from Tonvera's audio server (" + relay.addr() +
                             "). Tonvera streams over UDP, which a firewall, VPN, or work or "
                             "school network may block. Try another network.";
    EXPECT_EQ(rig.status(), StreamStatus{StreamStatus::Failed{hint}});
    const std::string n = rig.prefix();
    const std::vector<std::string> expected = {
        "INFO  " + n + "Session: streaming to " + relay.addr(),
        "WARN  " + n + "Retry 1 in 0.1 s: " + hint,
        "INFO  " + n + "Session: streaming to " + relay.addr(),
        "WARN  " + n + "Retry 2 in 0.2 s: " + hint,
        "INFO  " + n + "Session: streaming to " + relay.addr(),
        "WARN  " + n + "Stopped: " + hint,
    };
    EXPECT_EQ(testing::instance_lines(log, rig.shared->instance), expected);
    EXPECT_EQ(service.session_bodies(), std::vector<std::string>(3, "{\n  \"resume\": false\n}"));
    EXPECT_EQ(node.record().connections, 0u);
}

}  // namespace
}  // namespace tonvera
