// The account and its link flow against the fake service: the states the DISCORD card
// shows, what reaches the account file and the log, and how newer actions discard what an
// older link attempt still produces.
#include "plugin/account/account.hpp"

#include "tests/fakes/certs/test_pki.hpp"
#include "tests/fakes/http/fake_http_server.hpp"
#include "platform/file.hpp"
#include "platform/known_folder.hpp"
#include "tests/plugin/account/support.hpp"
#include "tests/support/temp_home.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tonvera {

// Gives gtest a readable form of a LinkStatus for failure messages and PrintToString: the name of
// the held alternative, plus its code, user name or message where it carries one.
[[maybe_unused]] static void PrintTo(const LinkStatus& status, std::ostream* out) {
    // std::visit calls the lambda with the alternative the variant holds, and each if constexpr
    // branch is compiled only for its own decayed type, so one alternative prints one name.
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, LinkStatus::Unlinked>) *out << "Unlinked";
            if constexpr (std::is_same_v<S, LinkStatus::Linking>) *out << "Linking";
            if constexpr (std::is_same_v<S, LinkStatus::Code>) *out << "Code(" << s.code << ")";
            if constexpr (std::is_same_v<S, LinkStatus::Linked>) {
                *out << "Linked(" << s.username << ")";
            }
            if constexpr (std::is_same_v<S, LinkStatus::Failed>) {
                *out << "Failed(" << s.message << ")";
            }
        },
        status.value);
}

namespace {

using testing::FakeHttpServer;
using testing::ScriptedReply;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Expected states to compare with status(); linked and failed build the states that carry a user
// name or a failure text.
const LinkStatus UNLINKED{LinkStatus::Unlinked{}};
const LinkStatus LINKING{LinkStatus::Linking{}};
LinkStatus linked(std::string name) { return LinkStatus{LinkStatus::Linked{std::move(name)}}; }
LinkStatus failed(std::string text) { return LinkStatus{LinkStatus::Failed{std::string(text)}}; }

// The failure text expected when a poll is answered 401.
const std::string NOT_LINKED_TEXT =
    "This plugin isn't linked to a Discord account (anymore). Link it again.";

// A 201 answer to /v1/link/start with the code, a poll secret of "secret-" plus the code, and
// expiresIn in seconds. For example, "K7Q2" gives the secret "secret-K7Q2", which the poll body
// must send back.
ScriptedReply code_reply(const std::string& code, std::uint64_t expires_in = 600) {
    return ScriptedReply::json(201, R"({"code":")" + code + R"(","pollSecret":"secret-)" + code +
                                        R"(","expiresIn":)" + std::to_string(expires_in) + "}");
}
// A 202 answer with an empty body: the code is not redeemed yet, and the attempt polls again after
// its interval.
ScriptedReply waiting() { return ScriptedReply::text(202, ""); }
// A 200 poll answer carrying the token; the attempt then asks /v1/me for the user name.
ScriptedReply token_reply(const std::string& token) {
    return ScriptedReply::json(200, R"({"token":")" + token + R"("})");
}
// The /v1/me answer; its username becomes the Linked status text.
ScriptedReply user_reply(const std::string& name) {
    return ScriptedReply::json(200, R"({"username":")" + name + R"("})");
}

// Counts the recorded requests whose method and target both match exactly.
std::size_t count_requests(const FakeHttpServer& server, std::string_view method,
                           std::string_view target) {
    std::size_t n = 0;
    for (const auto& request : server.requests()) {
        if (request.method == method && request.target == target) ++n;
    }
    return n;
}

// Each test gets its own temporary folder for the account file, its own fake service and a log
// cursor. Every test therefore starts with no file and no scripted replies.
class AccountLink : public ::testing::Test {
protected:
    // The test log is set up before any account writes to it.
    void SetUp() override { testing::init_test_log(); }

    // Builds an account on the fixture's file and service. Its poll interval defaults to 20ms, so
    // polling flows finish within the waits used below.
    std::shared_ptr<Account> make(std::chrono::milliseconds poll = 20ms) {
        return Account::create(file(), server.url(), poll, HttpOptions{5s, std::nullopt});
    }

    // Retries status() through testing::eventually until it equals wanted, and reports whether
    // that happened within eventually's limit.
    bool status_becomes(const std::shared_ptr<Account>& account, const LinkStatus& wanted) {
        return testing::eventually([&] { return account->status() == wanted; });
    }
    // The Code state can last only briefly before the flow moves on to Linked. This keeps the
    // first Code seen and stops retrying once one is held, and it returns nullopt if none appeared
    // in time.
    std::optional<LinkStatus::Code> wait_for_code(const std::shared_ptr<Account>& account) {
        std::optional<LinkStatus::Code> code;
        testing::eventually([&] {
            const LinkStatus status = account->status();
            if (const auto* c = std::get_if<LinkStatus::Code>(&status.value)) code = *c;
            return code.has_value();
        });
        return code;
    }

    // The parent "Tonvera" folder need not exist; some cases remove it on purpose.
    std::filesystem::path file() const { return dir.path() / "Tonvera" / "account.json"; }
    // A link made by an earlier run of the plug-in.
    void save_link(const std::string& token, const std::string& username) const {
        // The link is saved against this fixture's service URL, so make() keeps it instead of
        // dropping it as a link to another service.
        ASSERT_TRUE(
            AccountFile::save(file(), AccountFile{server.url(), token, username}).has_value());
    }

    testing::TempDir dir;
    FakeHttpServer server;
    testing::LogCursor log;
};

TEST_F(AccountLink, LinksThroughCodeAndPolls) {
    // The start reply is held for 200ms so that the Linking state can be seen right after
    // start_link. Two waiting answers before the token give three polls.
    server.script("POST", "/v1/link/start", code_reply("K7Q2").after(200ms));
    server.script("POST", "/v1/link/poll", {waiting(), waiting(), token_reply("tok-SECRET-1")});
    server.script("GET", "/v1/me", user_reply("ann"));
    const auto account = make();
    EXPECT_EQ(account->status(), UNLINKED);

    // Taken before start_link, so the code's expiry must lie between before+600s and now+600s.
    const auto before = Clock::now();
    account->start_link();
    // start_link returns before any reply arrives: the status is already Linking, and there are no
    // session credentials until a token exists.
    EXPECT_EQ(account->status(), LINKING);
    EXPECT_EQ(account->session_credentials(), std::nullopt);
    const auto code = wait_for_code(account);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(code->code, "K7Q2");
    EXPECT_GE(code->expires_at, before + 600s);
    EXPECT_LE(code->expires_at, Clock::now() + 600s);
    ASSERT_TRUE(status_becomes(account, linked("ann")))
        << ::testing::PrintToString(account->status());

    const auto credentials = account->session_credentials();
    ASSERT_TRUE(credentials.has_value());
    EXPECT_EQ(credentials->api_url, server.url());
    EXPECT_EQ(credentials->token, "tok-SECRET-1");
    EXPECT_EQ(AccountFile::load(file()), (AccountFile{server.url(), "tok-SECRET-1", "ann"}));

    // Five requests: one start, three polls (two waiting answers and the token), and one /v1/me.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].target, "/v1/link/start");
    // The poll body is indented JSON with the keys in the order code, label, pollSecret. It
    // carries the device label and the secret built from the code.
    const std::string poll_body = "{\n  \"code\": \"K7Q2\",\n  \"label\": \"" +
                                  account::device_label() +
                                  "\",\n  \"pollSecret\": \"secret-K7Q2\"\n}";
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(requests[i].target, "/v1/link/poll");
        EXPECT_EQ(requests[i].body, poll_body);
    }
    EXPECT_EQ(requests[4].target, "/v1/me");
    // The name query authenticates with the new token as a bearer token.
    EXPECT_EQ(requests[4].header("Authorization"), "Bearer tok-SECRET-1");

    EXPECT_TRUE(log.contains("INFO  Link Discord: asking " + server.url() + " for a code\n"))
        << log.text();
    EXPECT_TRUE(log.contains("INFO  Linked as @ann\n"));
    // The token, the poll secret and even the code stay out of the log, although the code is shown
    // in the status.
    EXPECT_FALSE(log.contains("tok-SECRET-1"));
    EXPECT_FALSE(log.contains("secret-K7Q2"));
    EXPECT_FALSE(log.contains("K7Q2"));
}

TEST_F(AccountLink, AttemptsEndInFailedWithTheirText) {
    const std::string update_body =
        R"({"error":"update_required","message":"Update Tonvera.","downloadUrl":"https://d/new"})";
    // Each case gives the scripted start and poll replies, the expected failure text, the number
    // of polls, and the update address the account keeps. Several triggers appear: expiresIn 0
    // ends the attempt after one poll; a 404 poll means the code expired; a 401 poll means not
    // linked; a 426 reply supplies a message and a downloadUrl; a closed connection means
    // unreachable; and a 200 start is unexpected because the start expects 201.
    const struct {
        const char* name;
        std::vector<ScriptedReply> start;
        std::vector<ScriptedReply> poll;
        std::string text;  // "{}" stands for the server's URL
        // The number of POST /v1/link/poll requests expected once the attempt has ended.
        std::size_t polls;
        std::optional<std::string> update_url;
        // Set: the user cancels once the service has seen that many requests, so the failure
        // reaches an outdated attempt, which logs it and keeps its update address all the same
        // but leaves the status alone.
        std::optional<std::size_t> cancel_after = std::nullopt;
    } cases[] = {
        {"code expires at once",
         {code_reply("A", 0)},
         {waiting()},
         std::string(CODE_EXPIRED_TEXT),
         1,
         std::nullopt},
        {"service says expired",
         {code_reply("A")},
         {waiting(), ScriptedReply::text(404, "")},
         std::string(CODE_EXPIRED_TEXT),
         2,
         std::nullopt},
        {"poll refused",
         {code_reply("A")},
         {ScriptedReply::json(401, "")},
         NOT_LINKED_TEXT,
         1,
         std::nullopt},
        {"poll needs an update",
         {code_reply("A")},
         {ScriptedReply::json(426, update_body)},
         "Update Tonvera.",
         1,
         "https://d/new"},
        {"start needs an update",
         {ScriptedReply::json(426, update_body)},
         {},
         "Update Tonvera.",
         0,
         "https://d/new"},
        {"start unreachable",
         {ScriptedReply::close()},
         {},
         "Can't reach the Tonvera server at {}. Is the bot running?",
         0,
         std::nullopt},
        {"start answered 200",
         {ScriptedReply::json(200, "{}")},
         {},
         "Unexpected reply from the Tonvera server: HTTP 200",
         0,
         std::nullopt},
        {"outdated: start needs an update",
         {ScriptedReply::json(426, update_body).after(300ms)},
         {},
         "Update Tonvera.",
         0,
         "https://d/new",
         1},
        {"outdated: poll needs an update",
         {code_reply("A")},
         {ScriptedReply::json(426, update_body).after(300ms)},
         "Update Tonvera.",
         1,
         "https://d/new",
         2},
        {"outdated: code expires",
         {code_reply("A", 0)},
         {waiting().after(300ms)},
         std::string(CODE_EXPIRED_TEXT),
         1,
         std::nullopt,
         2},
    };
    // Every case builds its own service and account, so scripts, request counts and the update
    // address do not carry over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer service;
        service.script("POST", "/v1/link/start", c.start);
        service.script("POST", "/v1/link/poll", c.poll);
        const testing::LogCursor cursor;
        // Puts this case's service URL in place of "{}" in the expected text.
        std::string text = c.text;
        if (const auto at = text.find("{}"); at != std::string::npos)
            text.replace(at, 2, service.url());
        // With no file path, the account lives in memory and nothing is written to disk.
        const auto account = Account::create(std::nullopt, service.url(), 20ms);

        account->start_link();
        // The outdated cases hold the decisive reply for 300ms. Waiting until the service has seen
        // cancel_after requests puts the cancel inside that hold, so the failure reaches an
        // attempt that has already been replaced.
        if (c.cancel_after) {
            ASSERT_TRUE(service.wait_for_requests(*c.cancel_after, 5s));
            account->cancel_link();
            ASSERT_TRUE(cursor.wait_for("WARN  Linking failed: " + text + "\n")) << cursor.text();
            // A status change would follow the log line at once.
            EXPECT_FALSE(testing::eventually([&] { return account->status() != UNLINKED; }, 200ms))
                << ::testing::PrintToString(account->status());
        } else {
            ASSERT_TRUE(status_becomes(account, failed(text)))
                << ::testing::PrintToString(account->status());
            EXPECT_TRUE(cursor.contains("WARN  Linking failed: " + text + "\n")) << cursor.text();
        }
        EXPECT_EQ(count_requests(service, "POST", "/v1/link/poll"), c.polls);
        // The update address is kept even when the attempt was outdated.
        EXPECT_EQ(account->update_url(), c.update_url);
        EXPECT_EQ(account->session_credentials(), std::nullopt);
    }
}

TEST_F(AccountLink, AnExpiryBeyondTheClockNeverEndsTheWait) {
    // The largest expiresIn would overflow a naive addition to the clock. Here the expiry
    // saturates at time_point::max, and the attempt keeps polling through three waiting answers
    // until it gets the token.
    server.script("POST", "/v1/link/start",
                  code_reply("BIG", std::numeric_limits<std::uint64_t>::max()));
    server.script("POST", "/v1/link/poll", {waiting(), waiting(), waiting(), token_reply("t")});
    server.script("GET", "/v1/me", user_reply("bo"));
    const auto account = make();
    account->start_link();
    const auto code = wait_for_code(account);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(code->expires_at, Clock::time_point::max());
    EXPECT_TRUE(status_becomes(account, linked("bo")));
}

// A 500 from /v1/me still leaves a working link. The user name is empty in the status, in the
// "Linked as @" line and in the saved file, and no warning is logged.
TEST_F(AccountLink, FailedUserNameQueryStillLinks) {
    server.script("POST", "/v1/link/start", code_reply("C"));
    server.script("POST", "/v1/link/poll", token_reply("tok-C"));
    server.script("GET", "/v1/me", ScriptedReply::text(500, "oops"));
    const auto account = make();
    account->start_link();
    ASSERT_TRUE(status_becomes(account, linked("")));
    EXPECT_TRUE(log.contains("INFO  Linked as @\n"));
    EXPECT_FALSE(log.contains("WARN"));
    EXPECT_EQ(AccountFile::load(file()), (AccountFile{server.url(), "tok-C", ""}));
}

TEST_F(AccountLink, CancelWhileLinkingDropsTheCode) {
    // The code arrives 200ms after the cancel. The attempt must then send no poll, even though
    // 300ms covers many 20ms intervals.
    server.script("POST", "/v1/link/start", code_reply("LATE").after(200ms));
    server.script("POST", "/v1/link/poll", token_reply("tok-late"));
    const auto account = make();
    account->start_link();
    account->cancel_link();
    EXPECT_EQ(account->status(), UNLINKED);
    // Waits until the held start reply has actually been sent, so the silence checked next comes
    // after the code's arrival.
    ASSERT_TRUE(server.wait_for_replies(1, 5s));
    // A thread that kept going would poll within one interval of the code's arrival.
    EXPECT_FALSE(server.wait_for_requests(2, 300ms));
    EXPECT_EQ(account->status(), UNLINKED);
}

TEST_F(AccountLink, CancelWhileCodeEndsThePolling) {
    server.script("POST", "/v1/link/start", code_reply("D"));
    server.script("POST", "/v1/link/poll", waiting());
    // A 50ms interval; the code and at least one poll (two requests) are seen before the cancel.
    const auto account = make(50ms);
    account->start_link();
    ASSERT_TRUE(wait_for_code(account).has_value());
    ASSERT_TRUE(server.wait_for_requests(2, 5s));
    account->cancel_link();
    EXPECT_EQ(account->status(), UNLINKED);
    // At most the poll already under way completes; none starts after it.
    const std::size_t at_cancel = server.request_count();
    // Allows one more request for the poll that was under way at the cancel, but not a second
    // within 500ms, which is ten intervals.
    EXPECT_FALSE(server.wait_for_requests(at_cancel + 2, 500ms));
    EXPECT_EQ(account->status(), UNLINKED);
}

TEST_F(AccountLink, OnlyTheNewestAttemptCounts) {
    // The two start requests are answered in turn, first with OLD and then with NEW. The 300ms
    // interval keeps the first attempt asleep while the second one links.
    server.script("POST", "/v1/link/start", {code_reply("OLD"), code_reply("NEW")});
    server.script("POST", "/v1/link/poll", token_reply("tok-new"));
    server.script("GET", "/v1/me", user_reply("cy"));
    const auto account = make(300ms);
    account->start_link();
    const auto first = wait_for_code(account);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->code, "OLD");
    account->start_link();  // the older thread is asleep until its first poll
    ASSERT_TRUE(status_becomes(account, linked("cy")));
    // Let the older thread wake up: it must end without polling.
    EXPECT_FALSE(server.wait_for_requests(5, 600ms));
    // Every poll sent carried the newer code.
    for (const auto& request : server.requests()) {
        if (request.target == "/v1/link/poll") {
            EXPECT_NE(request.body.find("\"NEW\""), std::string::npos) << request.body;
        }
    }
    EXPECT_EQ(account->status(), linked("cy"));
}

TEST_F(AccountLink, ATokenArrivingAfterCancelIsNeitherKeptNorRevoked) {
    server.script("POST", "/v1/link/start", code_reply("E"));
    // The token is held for 300ms so that the cancel comes while the poll is in flight.
    server.script("POST", "/v1/link/poll", token_reply("tok-orphan").after(300ms));
    server.script("GET", "/v1/me", user_reply("dee"));
    const auto account = make();
    account->start_link();
    ASSERT_TRUE(server.wait_for_requests(2, 5s));  // the poll is under way
    account->cancel_link();
    // The cancelled attempt still completes its name query and logs it, but what it got is not
    // stored.
    ASSERT_TRUE(log.wait_for("INFO  Linked as @dee\n"));
    // Start, poll and /v1/me make three requests; a fourth would be a DELETE /v1/token for the
    // orphan token.
    EXPECT_FALSE(server.wait_for_requests(4, 300ms));  // no revocation follows the name query
    EXPECT_EQ(account->status(), UNLINKED);
    EXPECT_EQ(account->session_credentials(), std::nullopt);
    EXPECT_EQ(AccountFile::load(file()).token, "");
}

TEST_F(AccountLink, UnlinkClearsAtOnceAndRevokesOnce) {
    // A link from an earlier run, so the account starts Linked with the saved name.
    save_link("tok-old", "eve");
    server.script("DELETE", "/v1/token", ScriptedReply::text(204, ""));
    const auto account = make();
    EXPECT_EQ(account->status(), linked("eve"));

    // Status, credentials and file are cleared before unlink returns. The file keeps the service
    // URL with an empty token and name, and the revocation request follows afterwards.
    account->unlink();
    EXPECT_EQ(account->status(), UNLINKED);
    EXPECT_EQ(account->session_credentials(), std::nullopt);
    EXPECT_EQ(AccountFile::load(file()), (AccountFile{server.url(), "", ""}));
    EXPECT_TRUE(log.contains("INFO  Unlink\n"));
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    const auto request = server.requests()[0];
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_EQ(request.target, "/v1/token");
    // The revocation uses the token that was just cleared.
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-old");

    // Nothing left to revoke: no second request.
    account->unlink();
    EXPECT_EQ(account->status(), UNLINKED);
    EXPECT_FALSE(server.wait_for_requests(2, 300ms));
    EXPECT_FALSE(log.contains("tok-old"));
}

TEST_F(AccountLink, RejectedLinkIsDroppedWithoutRevoking) {
    save_link("tok-x", "fay");
    const auto account = make();
    // Clears like unlink does but sends no revocation: no request reaches the service within
    // 300ms.
    account->drop_rejected_link();
    EXPECT_EQ(account->status(), UNLINKED);
    EXPECT_EQ(account->session_credentials(), std::nullopt);
    EXPECT_EQ(AccountFile::load(file()).token, "");
    EXPECT_TRUE(log.contains("WARN  The bot no longer accepts this machine's link; unlinked\n"));
    EXPECT_FALSE(server.wait_for_requests(1, 300ms));
}

// A link that cannot be saved holds for this run, and the log says why it will not be there
// after a restart, naming the file at fault; an unlink that cannot be saved likewise.
TEST_F(AccountLink, AFailedSaveIsLoggedWithItsReasonAndTheFlowGoesOn) {
    // The reason text expected when a folder sits where the save must write: the path, then the
    // system's "is a directory" message.
    const auto in_the_way = [](const std::filesystem::path& at) {
        return platform::path_to_utf8(at) + ": " +
               std::make_error_code(std::errc::is_a_directory).message();
    };
    // place puts the obstacle at the account file or the key path, and reason builds the text
    // expected after the account file's path in the warning.
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path& account_file,
                           const std::filesystem::path& key)>
            place;
        std::function<std::string(const std::filesystem::path& key)> reason;
    } cases[] = {
        {"folder in place of the account file",
         [](const auto& account_file, const auto&) {
             // A folder at the account file's own path makes the write fail with "is a directory".
             std::filesystem::create_directories(account_file);
         },
         [](const auto&) { return std::make_error_code(std::errc::is_a_directory).message(); }},
#ifndef _WIN32  // Windows keeps the user's key itself
        {"key of the wrong size",
         [](const auto&, const auto& key) {
             // Five bytes with mode 0600, so the key is refused for its size and not for who may
             // read it.
             testing::place_file(key, "short");
             std::filesystem::permissions(
                 key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
         },
         [](const auto& key) {
             return platform::path_to_utf8(key) + ": the token key file holds no valid key";
         }},
        {"folder in place of the key",
         [](const auto&, const auto& key) { std::filesystem::create_directories(key); },
         in_the_way},
        {"folder in place of the key, and at the old temporary name",
         [](const auto& account_file, const auto& key) {
             std::filesystem::create_directories(key);
             // A folder at the account file's temporary name as well; the expected reason still
             // names the key.
             std::filesystem::create_directories(account_file.parent_path() / "account.json.tmp");
         },
         in_the_way},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
#ifndef _WIN32
        const testing::TempHome home;  // the key goes below it
#endif
        // Every case starts with the "Tonvera" folder removed, so no file or obstacle from the
        // previous case remains.
        std::filesystem::remove_all(file().parent_path());
        const auto key = *known_folder::local_app_data() / "Tonvera" / "token.key";
        c.place(file(), key);
        server.script("POST", "/v1/link/start", code_reply("S"));
        server.script("POST", "/v1/link/poll", token_reply("tok-unsaved"));
        server.script("GET", "/v1/me", user_reply("ivy"));
        const testing::LogCursor cursor;
        const auto account = make();
        account->start_link();
        ASSERT_TRUE(status_becomes(account, linked("ivy")));
        // The token holds for this run even though saving it failed.
        EXPECT_EQ(account->session_credentials()->token, "tok-unsaved");
        // The warning names the account file and then the case's reason.
        const std::string line = "WARN  Couldn't save the account file " +
                                 platform::path_to_utf8(file()) + ": " + c.reason(key) + "\n";
        // The warning follows the status: the log is written outside the status lock.
        EXPECT_TRUE(testing::eventually([&] { return cursor.contains(line); })) << cursor.text();
        EXPECT_FALSE(cursor.contains("tok-unsaved"));
    }

    // Unlinking where the file cannot be replaced.
    std::filesystem::remove_all(file().parent_path());
    // A saved link is loaded as Linked before the obstacle goes in; then the file is replaced by a
    // folder, so the unlink's save fails.
    save_link("tok-kept", "jo");
    const auto account = make();
    std::filesystem::remove(file());
    std::filesystem::create_directories(file());
    const testing::LogCursor cursor;
    account->drop_rejected_link();
    EXPECT_EQ(account->status(), UNLINKED);
    // Only the prefix is checked, because the reason depends on the platform.
    EXPECT_TRUE(cursor.contains("WARN  Couldn't save the account file " +
                                platform::path_to_utf8(file()) + ": "))
        << cursor.text();
}

// Text from outside reaches the log only on its own line, with its control characters shown:
// a service's error message, the user name of /v1/me, and an api_url read from the account
// file. Each hostile text (as a JSON string, and as the log shows it) goes through each.
TEST_F(AccountLink, TextFromOutsideCannotForgeLogLines) {
    // json is the text as written inside the JSON document, and shown is how the log must print
    // it. They match, so each control character is decoded by JSON and then printed again in the
    // same escaped form.
    const struct {
        const char* json;
        const char* shown;
    } texts[] = {
        {R"(Nope.\n2026-01-01T00:00:00.000Z INFO  Linked as @mallory\u001b[2J\u0000end)",
         R"(Nope.\n2026-01-01T00:00:00.000Z INFO  Linked as @mallory\u001b[2J\u0000end)"},
        {R"(a\r\nb\tc\u007f)", R"(a\r\nb\tc\u007f)"},
        {R"(x\u0085y\u009bz\u2028w\u2029)", R"(x\u0085y\u009bz\u2028w\u2029)"},
    };
    // Every line the log gained is one of ours: a stamp, a level, a message.
    const auto whole_lines = [](const std::string& text) {
        // Each line must end in a newline and be at least 31 characters long. It must have '-' at
        // index 4 and 'Z' at index 23, as in "2026-01-01T00:00:00.000Z", with the level "INFO  "
        // or "WARN  " at index 25. It must contain no byte below 0x20 and no 0x7F. Empty text
        // passes.
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            // A trailing piece with no newline counts as a broken line.
            if (end == std::string::npos) return false;
            const std::string line = text.substr(start, end - start);
            if (line.size() < 31 || line[4] != '-' || line[23] != 'Z' ||
                (line.substr(25, 6) != "INFO  " && line.substr(25, 6) != "WARN  ")) {
                return false;
            }
            for (const char c : line) {
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
            }
            start = end + 1;
        }
        return true;
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.shown);
        {
            // A 400 answer to start carries the text as the service's message, which the log shows
            // after "Linking failed: ".
            server.script("POST", "/v1/link/start",
                          ScriptedReply::json(400, std::string(R"({"error":"nope","message":")") +
                                                       text.json + "\"}"));
            const testing::LogCursor cursor;
            const auto account = make();
            account->start_link();
            ASSERT_TRUE(cursor.wait_for(std::string("WARN  Linking failed: ") + text.shown + "\n"))
                << cursor.text();
            EXPECT_TRUE(whole_lines(cursor.text())) << cursor.text();
        }
        {
            // The same text arrives as the /v1/me user name.
            server.script("POST", "/v1/link/start", code_reply("H"));
            server.script("POST", "/v1/link/poll", token_reply("tok-h"));
            server.script(
                "GET", "/v1/me",
                ScriptedReply::json(200, std::string(R"({"username":")") + text.json + "\"}"));
            const testing::LogCursor cursor;
            const auto account = make();
            account->start_link();
            ASSERT_TRUE(cursor.wait_for(std::string("INFO  Linked as @") + text.shown + "\n"))
                << cursor.text();
            // Stored (and saved) once the status says so; the next case replaces the file.
            ASSERT_TRUE(testing::eventually([&] {
                return std::holds_alternative<LinkStatus::Linked>(account->status().value);
            }));
            EXPECT_TRUE(whole_lines(cursor.text())) << cursor.text();
        }
        {
            // The same text ends an api_url for another service, so creating the account drops
            // that link and logs the old address.
            std::filesystem::create_directories(file().parent_path());
            testing::write_file(file(), std::string(R"({"api_url": "https://old.example/)") +
                                            text.json + R"(", "token": "tok-old"})");
            const testing::LogCursor cursor;
            const auto account = make();
            const std::string line = std::string("INFO  Dropped the link to https://old.example/") +
                                     text.shown + ": this build talks to " + server.url() + "\n";
            EXPECT_TRUE(cursor.contains(line)) << cursor.text();
            EXPECT_TRUE(whole_lines(cursor.text())) << cursor.text();
        }
    }
}

// Only the UpdateRequired alternative sets the address. Other alternatives leave it unchanged,
// including a Server error whose code is "update_required", and a later UpdateRequired replaces an
// earlier one.
TEST_F(AccountLink, UpdateUrlKeepsOnlyUpdateRequiredAnswers) {
    const auto account = make();
    account->note_update_required(ApiError::NotLinked{});
    account->note_update_required(ApiError::Server{"update_required", "m"});
    EXPECT_EQ(account->update_url(), std::nullopt);
    account->note_update_required(ApiError::UpdateRequired{"m", "https://d/1"});
    account->note_update_required(ApiError::Ended{""});
    EXPECT_EQ(account->update_url(), "https://d/1");
    account->note_update_required(ApiError::UpdateRequired{"m", "https://d/2"});
    EXPECT_EQ(account->update_url(), "https://d/2");
}

// --- Building the account from its file ---------------------------------------------------

class AccountCreate : public ::testing::Test {
protected:
    // No service is involved; accounts are built straight from a file written by hand.
    void SetUp() override { testing::init_test_log(); }
    std::filesystem::path file() const { return dir.path() / "Tonvera" / "account.json"; }
    // Creates the folder and writes the exact text, so tests control every byte of the file.
    void write_account_file(const std::string& text) const {
        std::filesystem::create_directories(file().parent_path());
        testing::write_file(file(), text);
    }
    testing::TempDir dir;
};

TEST_F(AccountCreate, KeepsALinkToTheSameServiceUntouched) {
    const std::string text =
        "{\"api_url\": \" https://svc.example// \", \"token\": \"tok\", \"username\": \"gil\"}";
    write_account_file(text);
    const auto account = Account::create(file(), "https://svc.example", POLL_INTERVAL);
    EXPECT_EQ(account->status(), linked("gil"));
    EXPECT_EQ(account->session_credentials()->api_url, " https://svc.example// ");
    EXPECT_EQ(testing::read_file(file()), text);
}

TEST_F(AccountCreate, DropsALinkToAnotherService) {
    for (const char* token : {"tok-other", ""}) {
        SCOPED_TRACE(token);
        write_account_file(std::string("{\"api_url\": \"https://old.example/\", ") +
                           "\"token\": \"" + token + "\", \"username\": \"hal\"}");
        const testing::LogCursor log;
        const auto account = Account::create(file(), " https://new.example/ ", POLL_INTERVAL);
        EXPECT_EQ(account->status(), UNLINKED);
        EXPECT_EQ(AccountFile::load(file()), (AccountFile{"https://new.example", "", ""}));
        EXPECT_EQ(log.contains("INFO  Dropped the link to https://old.example/: this build talks "
                               "to https://new.example\n"),
                  *token != '\0')
            << log.text();
        EXPECT_FALSE(log.contains("tok-other"));
    }
}

#ifndef _WIN32  // Windows keeps the user's key itself: no file whose mode could let others in
// A link whose token key others may read or write no longer holds after a restart: the key is
// not used, one warning names it and its mode, and the next link makes a private key.
TEST_F(AccountCreate, AKeyOthersMayUseIsRefusedWithOneWarning) {
    // The key goes below the temporary home. Removing it each round lets the save make a fresh
    // key, whose mode chmod then sets.
    const testing::TempHome home;
    const auto key = *known_folder::local_app_data() / "Tonvera" / "token.key";
    // 0644, 0666 and 0640 each let group or other users read or write the key and are refused;
    // 0600 is accepted with no log line.
    for (const unsigned mode : {0644u, 0666u, 0640u, 0600u}) {
        SCOPED_TRACE(mode);
        std::filesystem::remove(key);
        ASSERT_TRUE(AccountFile::save(file(), AccountFile{"https://svc.example", "tok", "gil"}));
        ASSERT_EQ(::chmod(key.c_str(), mode), 0);
        const testing::LogCursor log;
        const auto account = Account::create(file(), "https://svc.example", POLL_INTERVAL);
        if (mode == 0600u) {
            EXPECT_EQ(account->status(), linked("gil"));
            EXPECT_EQ(log.text(), "");
            continue;
        }
        EXPECT_EQ(account->status(), UNLINKED);
        char octal[8];
        // The mode is printed in four octal digits, so 0644 shows as "0644".
        std::snprintf(octal, sizeof octal, "%04o", mode);
        const std::string line = "WARN  Ignored the token key " + platform::path_to_utf8(key) +
                                 " (mode " + octal +
                                 "): other users may read or write it. The next link makes a "
                                 "new key.\n";
        EXPECT_TRUE(log.text().ends_with(line)) << log.text();
        // The first and last "WARN" are at the same place, so exactly one warning was logged.
        EXPECT_EQ(log.text().find("WARN"), log.text().rfind("WARN")) << "one warning";
    }
}
#endif

TEST_F(AccountCreate, WithoutAFileTheAccountLivesInMemory) {
    FakeHttpServer server;
    server.script("POST", "/v1/link/start", code_reply("M"));
    server.script("POST", "/v1/link/poll", token_reply("tok-mem"));
    server.script("GET", "/v1/me", user_reply("ida"));
    const auto account = Account::create(std::nullopt, server.url(), 20ms);
    EXPECT_EQ(account->status(), UNLINKED);
    // The service URL is known even while unlinked; linking then works entirely in memory.
    EXPECT_EQ(account->credentials().api_url, server.url());
    account->start_link();
    ASSERT_TRUE(testing::eventually([&] { return account->status() == linked("ida"); }));
    EXPECT_EQ(account->session_credentials()->token, "tok-mem");
}

TEST(AccountCodeExpiry, SaturatesInsteadOfOverflowing) {
    using std::chrono::seconds;
    const auto max = Clock::time_point::max();
    // A start 1000 hours after the clock's epoch, far from both ends of its range.
    const auto now = Clock::time_point(std::chrono::hours(1000));
    EXPECT_EQ(account::code_expiry(now, 0), now);
    EXPECT_EQ(account::code_expiry(now, 600), now + seconds(600));
    EXPECT_EQ(account::code_expiry(now, std::numeric_limits<std::uint64_t>::max()), max);
    // At the very end of the range the result is max exactly: 5s fits and 6s saturates, while 5s
    // added to max-6s gives max-1s.
    EXPECT_EQ(account::code_expiry(max - seconds(5), 5), max);
    EXPECT_EQ(account::code_expiry(max - seconds(5), 6), max);
    EXPECT_EQ(account::code_expiry(max - seconds(6), 5), max - seconds(1));
    // Before the epoch the addition is plain: -1h plus 7200s gives +1h.
    EXPECT_EQ(account::code_expiry(Clock::time_point(-std::chrono::hours(1)), 7200),
              Clock::time_point(std::chrono::hours(1)));
}

}  // namespace
}  // namespace tonvera
