// "Send logs" against the fake service: the slot's states, the request it makes and the log
// lines it writes.
#include "plugin/account/send_logs.hpp"

#include "tests/fakes/http/fake_http_server.hpp"
#include "tests/plugin/account/support.hpp"

#include <gtest/gtest.h>

namespace tonvera {

// Tests logs::send_logs, which first checks that there is a log to send, then marks a shared
// SendLogsSlot as Sending and uploads on another thread, which stores Sent or Failed. The
// fixture's settled() polls the slot until it leaves Sending, so cases can read the stored result
// without racing the upload thread. Each case runs against a FakeHttpServer and a LogCursor, so it
// can check the request body and headers and the log lines written. PrintTo names a state by its
// variant index and adds a failure's message.
[[maybe_unused]] static void PrintTo(const SendLogsState& state, std::ostream* out) {
    // Must follow the order of the alternatives in SendLogsState's variant.
    const char* names[] = {"Idle", "Sending", "Sent", "Failed"};
    *out << names[state.value.index()];
    if (const auto* failed = std::get_if<SendLogsState::Failed>(&state.value)) {
        *out << "(" << failed->message << ")";
    }
}

namespace {

using testing::FakeHttpServer;
using testing::ScriptedReply;
using namespace std::chrono_literals;

const SendLogsState SENDING{SendLogsState::Sending{}};
const SendLogsState SENT{SendLogsState::Sent{}};
// Builds the expected failed state from the exact text the slot must hold.
SendLogsState failed(std::string message) {
    return SendLogsState{SendLogsState::Failed{std::move(message)}};
}

class SendLogs : public ::testing::Test {
protected:
    // Set up per test so each LogCursor sees only that test's lines.
    void SetUp() override { testing::init_test_log(); }

    // Waits until the upload thread stored its result.
    SendLogsState settled() {
        // If the state never changes, the expectation fails and the still-Sending state is
        // returned.
        EXPECT_TRUE(testing::eventually([&] { return slot->load() != SENDING; }));
        return slot->load();
    }

    // Shared with the upload thread, which may outlive the call that started it.
    std::shared_ptr<SendLogsSlot> slot = std::make_shared<SendLogsSlot>();
};

TEST_F(SendLogs, NothingToSendFailsAtOnceWithoutARequest) {
    FakeHttpServer server;
    for (std::optional<std::string> log :
         {std::optional<std::string>{}, std::optional{std::string()}}) {
        // Both a missing log and an empty one fail on the spot without starting an upload.
        logs::send_logs(slot, server.url(), "t", "note", log);
        EXPECT_EQ(slot->load(), failed("There's no log to send yet."));
    }
    // No request reaches the server within 100 ms.
    EXPECT_FALSE(server.wait_for_requests(1, 100ms));
}

TEST_F(SendLogs, UploadsTheTrimmedNoteAndTheLog) {
    FakeHttpServer server;
    server.script("POST", "/v1/diagnostics", ScriptedReply::text(202, "queued"));
    const testing::LogCursor log;

    // The note is trimmed of leading and trailing white space, including the ideographic space and
    // "\r\n", while inner tabs and double spaces stay. The log is sent unchanged.
    logs::send_logs(slot, server.url(), "tok-7", "\n\u3000 line one\n\tline  two \r\n", "l1\nl2\n");
    // Still Sending right after the call returns, so the upload runs on another thread.
    EXPECT_EQ(slot->load(), SENDING);
    EXPECT_EQ(settled(), SENT);
    EXPECT_TRUE(log.contains("INFO  Logs sent\n")) << log.text();
    // The log lines carry neither the token nor the note's text.
    EXPECT_FALSE(log.contains("tok-7"));
    EXPECT_FALSE(log.contains("line one"));

    ASSERT_EQ(server.request_count(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-7");
    EXPECT_EQ(request.body,
              "{\n  \"log\": \"l1\\nl2\\n\",\n  \"note\": \"line one\\n\\tline  two\"\n}");
}

TEST_F(SendLogs, WithoutATokenTheRequestCarriesNoAuthorization) {
    FakeHttpServer server;
    server.script("POST", "/v1/diagnostics", ScriptedReply::text(204, ""));
    // A note of white space only becomes "".
    logs::send_logs(slot, server.url(), std::nullopt, " \n\t ", "log");
    EXPECT_EQ(settled(), SENT);
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].header_count("Authorization"), 0u);
    EXPECT_EQ(server.requests()[0].body, "{\n  \"log\": \"log\",\n  \"note\": \"\"\n}");
}

TEST_F(SendLogs, FailuresShowTheErrorTextAndLogIt) {
    const struct {
        const char* name;
        ScriptedReply reply;
        std::string text;  // "{}" stands for the server's URL
        // Only the case that is about the time limit gets a short one: a slow machine must
        // not turn the other replies into time-outs.
        std::optional<std::chrono::milliseconds> limit = std::nullopt;
    } cases[] = {
        {"not linked", ScriptedReply::json(401, ""),
         "This plugin isn't linked to a Discord account (anymore). Link it again."},
        {"rejected", ScriptedReply::text(413, "too big"),
         "Unexpected reply from the Tonvera server: HTTP 413"},
        {"no answer in time", ScriptedReply::hold(),
         "Can't reach the Tonvera server at {}. Is the bot running?", 300ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        server.script("POST", "/v1/diagnostics", c.reply);
        const testing::LogCursor log;
        std::string text = c.text;
        // Fills in the placeholder with this case's server URL.
        if (const auto at = text.find("{}"); at != std::string::npos)
            text.replace(at, 2, server.url());

        // A nullopt limit keeps the default one.
        logs::send_logs(slot, server.url(), "t", "n", "log", HttpOptions{c.limit, std::nullopt});
        EXPECT_EQ(settled(), failed(text));
        // The warning repeats the exact text stored in the slot.
        EXPECT_TRUE(log.contains("WARN  Sending logs failed: " + text + "\n")) << log.text();
    }
}

TEST_F(SendLogs, OneUploadAtATime) {
    FakeHttpServer server;
    // The reply is delayed by 300 ms, so the next presses arrive while the first upload is still
    // running.
    server.script("POST", "/v1/diagnostics", ScriptedReply::text(204, "").after(300ms));

    logs::send_logs(slot, server.url(), "t", "first", "log");
    logs::send_logs(slot, server.url(), "t", "second", "log");
    logs::send_logs(slot, server.url(), "t", "third", std::nullopt);  // ignored as well
    // Later presses leave the state as it was and send nothing, even one with no log, which would
    // otherwise fail at once.
    EXPECT_EQ(slot->load(), SENDING);
    EXPECT_EQ(settled(), SENT);
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_NE(server.requests()[0].body.find("first"), std::string::npos);

    // Once settled, the next press starts a new upload.
    logs::send_logs(slot, server.url(), "t", "again", "log");
    // After settling, a new press starts a fresh upload and resets the state to Sending.
    EXPECT_EQ(slot->load(), SENDING);
    EXPECT_EQ(settled(), SENT);
    EXPECT_EQ(server.request_count(), 2u);
}

}  // namespace
}  // namespace tonvera
