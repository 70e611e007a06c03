// The account-service client against the scripted fake service: the exact bytes of every
// request, how each status and each broken reply becomes a result, and TLS trust.
#include "plugin/account/api_client.hpp"

#include "tests/fakes/certs/test_pki.hpp"
#include "tests/fakes/http/fake_http_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wine.hpp"
#include "tonvera/build_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>

namespace tonvera {

// Tests ApiClient and ApiError against a FakeHttpServer that answers each scripted method and path
// with one canned reply and records every request it receives. A case builds a client on the
// server's URL, makes one call, then checks both the bytes the server recorded and the
// std::expected result that came back. The ask helper and its per-call wrappers start a fresh
// server for each reply, so no case sees another case's requests. HttpOptions holds a time limit
// and a CA file, and only the time-out cases shorten the limit. PrintTo lets gtest print a failing
// ApiError through its display text.
[[maybe_unused]] static void PrintTo(const ApiError& error, std::ostream* out) {
    *out << "ApiError(" << error.text() << ")";
}

namespace {

using testing::FakeHttpServer;
using testing::RecordedRequest;
using testing::ScriptedReply;
using namespace std::chrono_literals;

// For the cases that are about the client's time limit; every other call keeps the real one,
// so that a slow machine never turns a reply the case means to test into a time-out.
constexpr std::chrono::milliseconds SHORT_LIMIT{400};
// No CA file, so the client keeps its default trust; only the limit changes.
HttpOptions fast() { return HttpOptions{SHORT_LIMIT, std::nullopt}; }

// Must match ApiError's NotLinked text word for word; send_logs_test repeats the same literal.
const char* const NOT_LINKED_TEXT =
    "This plugin isn't linked to a Discord account (anymore). Link it again.";

// Returns a marker instead of an empty string when the error is another variant, so a failed
// starts_with or find shows which variant actually came back.
std::string detail_of(const ApiError& error) {
    const auto* bad = error.get<ApiError::BadReply>();
    return bad != nullptr ? bad->detail : "<not BadReply: " + error.text() + ">";
}

// --- Base URL and texts -------------------------------------------------------------------

TEST(ApiClient, NormalisesTheBaseUrl) {
    const struct {
        const char* given;
        const char* expected;
    } cases[] = {
        {"https://api.example/v2//", "https://api.example/v2"},
        {" \t https://api.example \r\n", "https://api.example"},
        {"\u3000\u00a0https://api.example/\u2028", "https://api.example"},
        {"https://api.example/ /", "https://api.example/ "},
        {"  //  ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApiClient::normalise_base_url(c.given), c.expected) << c.given;
        // The constructor stores the normalised form, so both entry points must agree on every
        // case.
        EXPECT_EQ(ApiClient(c.given).base_url(), c.expected) << c.given;
    }
}

TEST(ApiClient, RequestUrlIsTheNormalisedBaseFollowedByThePath) {
    FakeHttpServer server;
    server.script("POST", "/svc/v1/session",
                  ScriptedReply::json(200, R"({"nodeAddr":"n:1","joinCode":"j"})"));
    // Normalises to "<url>/svc", and "/v1/session" is appended with no doubled slash, giving the
    // target "/svc/v1/session".
    ApiClient client("  " + server.url() + "/svc//  ");
    ASSERT_TRUE(client.session("t", false).has_value());
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/svc/v1/session");
}

TEST(ApiClient, EmptyBaseUrlIsUnreachableWithAnEmptyUrl) {
    // " / " normalises to "", so the call fails before any network activity and reports the empty
    // base.
    ApiClient client(" / ");
    const auto result = client.me("t");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ApiError(ApiError::Unreachable{""}));
    // With an empty URL the text reads "at ." with nothing in between; that output is pinned here.
    EXPECT_EQ(result.error().text(), "Can't reach the Tonvera server at . Is the bot running?");
}

// Server and UpdateRequired show the server's own message, Ended shows a fixed sentence whatever
// its reason, and BadReply prefixes its detail.
TEST(ApiError, DisplayTexts) {
    EXPECT_EQ(ApiError(ApiError::Unreachable{"https://a.example"}).text(),
              "Can't reach the Tonvera server at https://a.example. Is the bot running?");
    EXPECT_EQ(ApiError(ApiError::NotLinked{}).text(), NOT_LINKED_TEXT);
    EXPECT_EQ(ApiError(ApiError::Server{"no_nodes", "No node is free."}).text(),
              "No node is free.");
    EXPECT_EQ(ApiError(ApiError::Ended{"idle"}).text(), "The session has ended.");
    EXPECT_EQ(ApiError(ApiError::UpdateRequired{"Update now.", "https://x.example/"}).text(),
              "Update now.");
    EXPECT_EQ(ApiError(ApiError::BadReply{"HTTP 502"}).text(),
              "Unexpected reply from the Tonvera server: HTTP 502");
}

TEST(ApiError, FallbackDownloadUrlIsAnHttpsAddressOnTheDownloadHost) {
    EXPECT_EQ(FALLBACK_DOWNLOAD_URL,
              "https://" + std::string(build::DOWNLOAD_HOST) + "/Tonvera-latest-windows.exe");
    EXPECT_EQ(update::fallback_download_url(), FALLBACK_DOWNLOAD_URL);
    if (build::DOWNLOAD_HOST == "downloads.tonvera.io") {
        EXPECT_EQ(FALLBACK_DOWNLOAD_URL.size(), 55u);
    }
}

TEST(ApiError, FromReply) {
    const std::string fallback = FALLBACK_DOWNLOAD_URL;
    const struct {
        std::uint16_t status;
        const char* body;
        ApiError expected;
    } cases[] = {
        // 401 wins over any body.
        {401, R"({"error":"update_required","message":"m","downloadUrl":"https://d/"})",
         ApiError::NotLinked{}},
        {401, "", ApiError::NotLinked{}},
        {503, "<html><body>Bad gateway</body></html>", ApiError::BadReply{"HTTP 503"}},
        {500, R"({"error":"internal","message":"m"} {})", ApiError::BadReply{"HTTP 500"}},
        {500, R"({"error":"internal","message":"m"} x)", ApiError::BadReply{"HTTP 500"}},
        {500, "\n\r\n {\"extra\":[1,{\"a\":null}],\"error\":\"internal\",\"message\":\"m\"}\n\n",
         ApiError::Server{"internal", "m"}},
        {500, R"({"error":"internal","message":"m","downloadUrl":null})",
         ApiError::BadReply{"HTTP 500"}},
        {500, R"({"error":"internal"})", ApiError::BadReply{"HTTP 500"}},
        {500, R"({"error":"internal","message":"m","message":"n"})",
         ApiError::BadReply{"HTTP 500"}},
        {500, R"({"error":1,"message":"m"})", ApiError::BadReply{"HTTP 500"}},
        {500, R"(["internal","m"])", ApiError::BadReply{"HTTP 500"}},
        {500, "", ApiError::BadReply{"HTTP 500"}},
        {426, R"({"error":"update_required","message":"Update.","reason":"r"})",
         ApiError::UpdateRequired{"Update.", fallback}},
        {426, R"({"error":"update_required","message":"Update.","downloadUrl":""})",
         ApiError::UpdateRequired{"Update.", fallback}},
        {426, R"({"error":"update_required","message":"Update.","downloadUrl":"http://d/x"})",
         ApiError::UpdateRequired{"Update.", fallback}},
        {426, R"({"error":"update_required","message":"Update.","downloadUrl":"HTTPS://d/x"})",
         ApiError::UpdateRequired{"Update.", fallback}},
        {426, R"({"error":"update_required","message":"Update.","downloadUrl":"https:/"})",
         ApiError::UpdateRequired{"Update.", fallback}},
        {426, R"({"error":"update_required","message":"Update.","downloadUrl":"https://"})",
         ApiError::UpdateRequired{"Update.", "https://"}},
        {426, R"({"error":"update_required","message":"Update.","downloadUrl":"https://d/x y"})",
         ApiError::UpdateRequired{"Update.", "https://d/x y"}},
        {409, R"({"error":"ended","message":"m"})", ApiError::Ended{""}},
        {409, R"({"error":"ended","message":"m","reason":"idle","downloadUrl":"https://d/"})",
         ApiError::Ended{"idle"}},
        {400, R"({"error":"Update_Required","message":"m"})",
         ApiError::Server{"Update_Required", "m"}},
        {200, R"({"code":"c","pollSecret":"s","expiresIn":5})", ApiError::BadReply{"HTTP 200"}},
    };
    // Compares the whole variant including its fields, so the fallback URL and an empty reason are
    // both checked.
    for (const auto& c : cases) {
        EXPECT_EQ(ApiError::from_reply(c.status, c.body), c.expected) << c.status << " " << c.body;
    }
}

// --- Request bytes ------------------------------------------------------------------------

struct Sent {
    const char* name;
    std::function<void(ApiClient&)> call;
    const char* method;
    const char* path;
    // nullopt means the request must carry no Authorization header at all.
    std::optional<std::string> authorization;
    std::optional<std::string> body;  // none: no body and no Content-Type at all
};

TEST(ApiClient, SendsExactlyTheRequestsOfTheService) {
    // The quote and the slash test JSON escaping: the quote is escaped, the slash is sent as is.
    const LinkStart start{"AB\"12", "se/cret", 600};
    // Expected bodies list keys in sorted order with a two-space indent. Non-ASCII text such as
    // "é" goes out as raw UTF-8, while tabs and newlines are escaped.
    const std::vector<Sent> cases = {
        {"link_start", [](ApiClient& c) { (void)c.link_start(); }, "POST", "/v1/link/start",
         std::nullopt, std::nullopt},
        {"link_poll", [&](ApiClient& c) { (void)c.link_poll(start, "Studio \u00e9"); }, "POST",
         "/v1/link/poll", std::nullopt,
         "{\n  \"code\": \"AB\\\"12\",\n  \"label\": \"Studio \u00e9\",\n"
         "  \"pollSecret\": \"se/cret\"\n}"},
        {"me", [](ApiClient& c) { (void)c.me("tok en"); }, "GET", "/v1/me", "Bearer tok en",
         std::nullopt},
        {"revoke_token", [](ApiClient& c) { (void)c.revoke_token("t1"); }, "DELETE", "/v1/token",
         "Bearer t1", std::nullopt},
        {"session resume", [](ApiClient& c) { (void)c.session("t2", true); }, "POST", "/v1/session",
         "Bearer t2", "{\n  \"resume\": true\n}"},
        {"session fresh", [](ApiClient& c) { (void)c.session("t2", false); }, "POST", "/v1/session",
         "Bearer t2", "{\n  \"resume\": false\n}"},
        {"diagnostics", [](ApiClient& c) { (void)c.send_diagnostics("t3", "n\tote", "a\nb"); },
         "POST", "/v1/diagnostics", "Bearer t3",
         "{\n  \"log\": \"a\\nb\",\n  \"note\": \"n\\tote\"\n}"},
        {"diagnostics unlinked",
         [](ApiClient& c) { (void)c.send_diagnostics(std::nullopt, "", "x"); }, "POST",
         "/v1/diagnostics", std::nullopt, "{\n  \"log\": \"x\",\n  \"note\": \"\"\n}"},
    };
    // Each case gets its own server, so request_count and requests()[0] belong to that call alone.
    for (const Sent& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        ApiClient client(server.url());
        // The call's result is discarded; nothing is scripted, and only what arrived at the server
        // is checked.
        c.call(client);
        ASSERT_EQ(server.request_count(), 1u);
        const RecordedRequest request = server.requests()[0];
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.target, c.path);
        // The request line must be exactly method, path and HTTP/1.1, with no absolute URL and no
        // other version.
        EXPECT_TRUE(
            request.head.starts_with(std::string(c.method) + " " + c.path + " HTTP/1.1\r\n"))
            << request.head;
        EXPECT_EQ(request.header("User-Agent"), USER_AGENT);
        // The count also rules out a duplicated Authorization header, which header() alone would
        // not show.
        EXPECT_EQ(request.header_count("Authorization"), c.authorization ? 1u : 0u);
        EXPECT_EQ(request.header("Authorization"), c.authorization);
        // No "Expect: 100-continue" and no chunked encoding: every body must go with a plain
        // Content-Length.
        EXPECT_EQ(request.header("Expect"), std::nullopt);
        EXPECT_EQ(request.header("Transfer-Encoding"), std::nullopt);
        if (c.body) {
            EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
            EXPECT_EQ(request.body, *c.body);
            // Content-Length counts bytes, so the two-byte UTF-8 "é" in link_poll's label counts
            // twice.
            EXPECT_EQ(request.header("Content-Length"), std::to_string(c.body->size()));
        } else {
            EXPECT_EQ(request.header("Content-Type"), std::nullopt);
            EXPECT_EQ(request.body, "");
        }
    }
}

TEST(ApiClient, UserAgentCarriesTheShortCommitId) {
    // "Tonvera/0.2.5+" is 14 characters and the commit prefix is 7, giving the 21 checked next.
    EXPECT_EQ(USER_AGENT, "Tonvera/0.2.5+" + std::string(build::BUILD_COMMIT.substr(0, 7)));
    EXPECT_EQ(USER_AGENT.size(), 21u);
}

TEST(ApiClient, LargeBodiesGoWithoutWaitingForContinue) {
    FakeHttpServer server;
    server.script("POST", "/v1/diagnostics", ScriptedReply::text(204, ""));
    // A 2 MiB log, large enough that a client might otherwise wait for a 100 Continue.
    const std::string log(2 * 1024 * 1024, 'x');
    ApiClient client(server.url());
    EXPECT_TRUE(client.send_diagnostics("t", "n", log).has_value());
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].header("Expect"), std::nullopt);
    // The JSON framing around the log adds 30 bytes: 12 for `{\n  "log": "` and 18 for `",\n
    // "note": "n"\n}`. The 'x' characters need no escaping.
    EXPECT_EQ(server.requests()[0].body.size(), log.size() + 30);
}

// --- Statuses and reply records -----------------------------------------------------------

template <class T>
std::expected<T, ApiError> ask(ScriptedReply reply, const char* method, const char* path,
                               const std::function<std::expected<T, ApiError>(ApiClient&)>& call) {
    // One reply per fresh server and default options, so results depend only on the scripted
    // reply.
    FakeHttpServer server;
    server.script(method, path, std::move(reply));
    ApiClient client(server.url());
    return call(client);
}

std::expected<LinkStart, ApiError> link_start(ScriptedReply reply) {
    return ask<LinkStart>(std::move(reply), "POST", "/v1/link/start",
                          [](ApiClient& c) { return c.link_start(); });
}
std::expected<PollOutcome, ApiError> link_poll(ScriptedReply reply) {
    return ask<PollOutcome>(std::move(reply), "POST", "/v1/link/poll", [](ApiClient& c) {
        // The code, secret and expiry are arbitrary here; only the reply decides the outcome.
        return c.link_poll(LinkStart{"c", "s", 1}, "l");
    });
}
std::expected<SessionInfo, ApiError> session(ScriptedReply reply) {
    return ask<SessionInfo>(std::move(reply), "POST", "/v1/session",
                            [](ApiClient& c) { return c.session("t", false); });
}
std::expected<void, ApiError> revoke(ScriptedReply reply) {
    return ask<void>(std::move(reply), "DELETE", "/v1/token",
                     [](ApiClient& c) { return c.revoke_token("t"); });
}
std::expected<void, ApiError> diagnostics(ScriptedReply reply) {
    return ask<void>(std::move(reply), "POST", "/v1/diagnostics",
                     [](ApiClient& c) { return c.send_diagnostics("t", "n", "l"); });
}
std::expected<Me, ApiError> me(ScriptedReply reply) {
    return ask<Me>(std::move(reply), "GET", "/v1/me", [](ApiClient& c) { return c.me("t"); });
}

// Only 201 carries a record. Field order is free, and unknown fields like "x":{} are ignored.
// expiresIn must be a non-negative JSON integer and may be as large as the uint64 maximum. Each
// broken form has its own detail prefix.
TEST(ApiClient, LinkStartReadsItsRecordOnlyFrom201) {
    const auto ok = link_start(
        ScriptedReply::json(201, R"({"expiresIn":18446744073709551615,"code":"K7","x":{},)"
                                 R"("pollSecret":"p"})"));
    ASSERT_TRUE(ok.has_value()) << ok.error().text();
    EXPECT_EQ(ok->code, "K7");
    EXPECT_EQ(ok->poll_secret, "p");
    // 18446744073709551615 is the largest uint64, so it must be read without overflow or a round
    // trip through double.
    EXPECT_EQ(ok->expires_in, std::numeric_limits<std::uint64_t>::max());

    EXPECT_EQ(link_start(ScriptedReply::json(200, R"({"code":"K","pollSecret":"p","expiresIn":5})"))
                  .error(),
              ApiError(ApiError::BadReply{"HTTP 200"}));
    // Negative, fractional, quoted and null values all fail with a detail containing "expected".
    for (const char* expires : {"-1", "1.5", "\"5\"", "null"}) {
        const auto bad = link_start(ScriptedReply::json(
            201, std::string(R"({"code":"K","pollSecret":"p","expiresIn":)") + expires + "}"));
        ASSERT_FALSE(bad.has_value()) << expires;
        EXPECT_NE(detail_of(bad.error()).find("expected"), std::string::npos)
            << expires << ": " << detail_of(bad.error());
    }
    const auto missing = link_start(ScriptedReply::json(201, R"({"code":"K","pollSecret":"p"})"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(detail_of(missing.error()).starts_with("missing field `expiresIn`"))
        << detail_of(missing.error());
    const auto trailing =
        link_start(ScriptedReply::json(201, R"({"code":"K","pollSecret":"p","expiresIn":1}x)"));
    ASSERT_FALSE(trailing.has_value());
    EXPECT_TRUE(detail_of(trailing.error()).starts_with("trailing characters"));
    const auto repeated = link_start(
        ScriptedReply::json(201, R"({"code":"K","code":"L","pollSecret":"p","expiresIn":1})"));
    ASSERT_FALSE(repeated.has_value());
    EXPECT_TRUE(detail_of(repeated.error()).starts_with("duplicate field `code`"));
    const auto not_object = link_start(ScriptedReply::json(201, R"("K")"));
    ASSERT_FALSE(not_object.has_value());
    // A non-object reply names the target record type in its detail.
    EXPECT_NE(detail_of(not_object.error()).find("struct LinkStart"), std::string::npos)
        << detail_of(not_object.error());
}

// 200 with a token gives Linked. 202 and 404 give Waiting and Expired whatever their body, even
// non-JSON. Other statuses go through from_reply.
TEST(ApiClient, PollStatuses) {
    using Outcome = PollOutcome;
    EXPECT_EQ(link_poll(ScriptedReply::json(200, R"({"token":"tk"})")).value(),
              Outcome{Outcome::Linked{"tk"}});
    for (const char* body : {"", "not json", R"({"token":"x"})"}) {
        EXPECT_EQ(link_poll(ScriptedReply::text(202, body)).value(), Outcome{Outcome::Waiting{}});
        EXPECT_EQ(link_poll(ScriptedReply::text(404, body)).value(), Outcome{Outcome::Expired{}});
    }
    // 200 without a token is a BadReply, not a Linked with an empty token.
    const auto no_token = link_poll(ScriptedReply::json(200, R"({"username":"u"})"));
    ASSERT_FALSE(no_token.has_value());
    EXPECT_TRUE(detail_of(no_token.error()).starts_with("missing field `token`"));
    EXPECT_EQ(link_poll(ScriptedReply::json(410, R"({"error":"gone","message":"Gone."})")).error(),
              ApiError(ApiError::Server{"gone", "Gone."}));
    EXPECT_EQ(link_poll(ScriptedReply::json(401, "")).error(), ApiError(ApiError::NotLinked{}));
    // A status that needs no record still fails when its body cannot be read as text.
    EXPECT_FALSE(link_poll(ScriptedReply::text(202, "\xff\xfe")).has_value());
}

TEST(ApiClient, MeRevokeSessionAndDiagnosticsStatuses) {
    EXPECT_EQ(me(ScriptedReply::json(200, R"({"username":"ann"})")).value().username, "ann");
    EXPECT_EQ(me(ScriptedReply::json(401, "")).error(), ApiError(ApiError::NotLinked{}));

    EXPECT_TRUE(revoke(ScriptedReply::text(204, "")).has_value());
    // Revoking treats 401 as success, unlike the other calls. A 200 with a body is a BadReply.
    EXPECT_TRUE(revoke(ScriptedReply::json(401, "")).has_value());
    EXPECT_EQ(revoke(ScriptedReply::json(200, "{}")).error(),
              ApiError(ApiError::BadReply{"HTTP 200"}));

    const auto no_cert = session(ScriptedReply::json(200, R"({"nodeAddr":"h:1","joinCode":"j"})"));
    ASSERT_TRUE(no_cert.has_value());
    EXPECT_EQ(no_cert->node_addr, "h:1");
    EXPECT_EQ(no_cert->join_code, "j");
    // A missing nodeCertPem reads as "", but an explicit null is rejected and the detail mentions
    // null.
    EXPECT_EQ(no_cert->node_cert_pem, "");
    const auto with_cert = session(ScriptedReply::json(
        200, R"({"nodeCertPem":"-----BEGIN-----\n","nodeAddr":"h:1","joinCode":"j"})"));
    ASSERT_TRUE(with_cert.has_value());
    EXPECT_EQ(with_cert->node_cert_pem, "-----BEGIN-----\n");
    const auto null_cert = session(
        ScriptedReply::json(200, R"({"nodeAddr":"h:1","joinCode":"j","nodeCertPem":null})"));
    ASSERT_FALSE(null_cert.has_value());
    EXPECT_NE(detail_of(null_cert.error()).find("null"), std::string::npos);
    // Ended is chosen by the "ended" error code under 410 here, as under 409 in FromReply.
    EXPECT_EQ(
        session(ScriptedReply::json(410, R"({"error":"ended","message":"m","reason":"idle"})"))
            .error(),
        ApiError(ApiError::Ended{"idle"}));

    // Diagnostics accepts any 2xx, including 299, and ignores its body; 300 and 413 give BadReply
    // with the status.
    EXPECT_TRUE(diagnostics(ScriptedReply::text(202, "queued")).has_value());
    EXPECT_TRUE(diagnostics(ScriptedReply::text(204, "")).has_value());
    EXPECT_TRUE(diagnostics(ScriptedReply::text(299, "")).has_value());
    EXPECT_EQ(diagnostics(ScriptedReply::text(413, "Request Entity Too Large")).error(),
              ApiError(ApiError::BadReply{"HTTP 413"}));
    EXPECT_EQ(diagnostics(ScriptedReply::text(300, "")).error(),
              ApiError(ApiError::BadReply{"HTTP 300"}));
    EXPECT_EQ(diagnostics(ScriptedReply::json(401, "")).error(), ApiError(ApiError::NotLinked{}));
}

// --- Transport failures -------------------------------------------------------------------

TEST(ApiClient, NoReplyIsUnreachableAndABrokenBodyIsBadReply) {
    // Builds bodies one byte over API_BODY_LIMIT.
    const auto big = [](std::size_t size) { return std::string(size, 'a'); };
    // Chunked, so the limit must hold even without a Content-Length to check up front.
    ScriptedReply chunked_over = ScriptedReply::text(200, big(API_BODY_LIMIT + 1));
    chunked_over.chunked = true;
    const struct {
        const char* name;
        ScriptedReply reply;
        bool unreachable;
        bool times_out;  // only these wait for the (short) limit; the rest never reach it
    } cases[] = {
        {"never answers", ScriptedReply::hold(), true, true},
        {"closes without a reply", ScriptedReply::close(), true, false},
        {"body cut short", ScriptedReply::cut_body(200, "0123456789", 4), false, false},
        {"body stalls past the limit", ScriptedReply::stall_body(200, "0123456789", 4), false,
         true},
        {"body over the limit", ScriptedReply::text(200, big(API_BODY_LIMIT + 1)), false, false},
        {"chunked body over the limit", chunked_over, false, false},
        {"body not UTF-8", ScriptedReply::text(200, "{\"username\":\"\xc3\x28\"}"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        server.script("GET", "/v1/me", c.reply);
        // Only the cases expected to time out get the 400 ms limit.
        ApiClient client(server.url(), c.times_out ? fast() : HttpOptions{});
        const auto started = std::chrono::steady_clock::now();
        const auto result = client.me("t");
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(result.has_value());
        if (c.unreachable) {
            // Unreachable carries the normalised base, which here equals server.url().
            EXPECT_EQ(result.error(), ApiError(ApiError::Unreachable{server.url()}));
        } else {
            ASSERT_NE(result.error().get<ApiError::BadReply>(), nullptr) << result.error().text();
            EXPECT_FALSE(detail_of(result.error()).empty());
            // Body failures must report what went wrong, never the bare "HTTP <status>" used for
            // unexpected statuses.
            EXPECT_FALSE(detail_of(result.error()).starts_with("HTTP"));
        }
        // A time-out case ends by the limit, not earlier (libcurl counts from its own start and
        // rounds its timers to the millisecond, so allow it a few); the others end by what the
        // server did, long before the real limit.
        if (c.times_out) {
            // 20 ms of slack for libcurl's millisecond rounding, per the comment above.
            EXPECT_GE(took, SHORT_LIMIT - std::chrono::milliseconds(20));
        } else {
            // API_TIMEOUT is the real whole-call limit, so ending before it proves these cases
            // didn't wait for it.
            EXPECT_LT(took, API_TIMEOUT);
        }
    }
}

TEST(ApiClient, RefusedConnectionIsUnreachable) {
    std::string url;
    {
        // The server is destroyed at the end of this block, so its port refuses connections
        // afterwards.
        FakeHttpServer gone;
        url = gone.url();
    }
    // The trailing slash is normalised away, so the error's URL equals url without it.
    ApiClient client(url + "/");
    EXPECT_EQ(client.revoke_token("t").error(), ApiError(ApiError::Unreachable{url}));
}

TEST(ApiClient, BodyOfExactlyTheLimitIsRead) {
    FakeHttpServer server;
    // `{"username":"` is 13 characters and `"}` is 2, so a name of API_BODY_LIMIT - 15 makes the
    // body exactly the limit.
    std::string body = R"({"username":")" + std::string(API_BODY_LIMIT - 15, 'u') + R"("})";
    ASSERT_EQ(body.size(), API_BODY_LIMIT);
    server.script("GET", "/v1/me", ScriptedReply::json(200, body));
    ApiClient client(server.url());
    const auto result = client.me("t");
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(result->username.size(), API_BODY_LIMIT - 15);
}

// --- TLS ----------------------------------------------------------------------------------

TEST(ApiClientTls, TrustsOnlyTheGivenCa) {
    // Writes the fake server's CA and an unrelated CA as PEM files for the clients to trust.
    const testing::TempDir dir;
    testing::write_file(dir / "ca.pem", testing::TestPki::get().ca_pem);
    testing::write_file(dir / "other.pem", testing::TestPki::get().other_ca_pem);
    FakeHttpServer server(FakeHttpServer::Options{.tls = true});
    server.script("GET", "/v1/me", ScriptedReply::json(200, R"({"username":"tls"})"));

    // The whole-call limit of a real client: a TLS handshake on a loaded machine (under Wine
    // above all) can take seconds, and a refusal comes back at once either way.
    ApiClient trusting(server.url(), HttpOptions{std::nullopt, dir / "ca.pem"});
    const auto ok = trusting.me("t");
    ASSERT_TRUE(ok.has_value()) << ok.error().text();
    EXPECT_EQ(ok->username, "tls");
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer t");

    // Trusts only the other CA, so the handshake fails and is reported as Unreachable.
    ApiClient other(server.url(), HttpOptions{std::chrono::milliseconds(5000), dir / "other.pem"});
    EXPECT_EQ(other.me("t").error(), ApiError(ApiError::Unreachable{server.url()}));
    // Still one request: the refused client never got a request through to the server.
    EXPECT_EQ(server.request_count(), 1u);
}

// The token goes in the clear to an address of this machine's loopback only, and never
// through a proxy that would carry it off the machine.
TEST(ApiClientTls, PlainHttpOnlyToALoopbackAddressAndNeverThroughAProxy) {
    FakeHttpServer server;
    server.script("GET", "/v1/me", ScriptedReply::json(200, R"({"username":"plain"})"));
    // Only the port is reused, so the loopback server is reached by name.
    const std::string port = std::to_string(server.port());
    // A name resolves to wherever the system says: not an address of the loopback.
    for (const std::string& base : {"http://localhost:" + port, "HTTP://localhost:" + port}) {
        const auto refused = ApiClient(base).me("tok-clear");
        ASSERT_FALSE(refused.has_value()) << base;
        EXPECT_EQ(refused.error(), ApiError(ApiError::Unreachable{base}));
    }
    // No request arrived from either spelling of the scheme.
    EXPECT_EQ(server.request_count(), 0u);

    FakeHttpServer proxy;
    // Proxy variables point at a second fake server and both no_proxy spellings are unset, so a
    // client that honoured the environment would send the request to the proxy.
    const testing::ScopedEnv proxy_env("http_proxy", proxy.url());
    const testing::ScopedEnv all_proxy_env("ALL_PROXY", proxy.url());
    const testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
    const testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
    const auto direct = ApiClient(server.url()).me("tok-clear");
    ASSERT_TRUE(direct.has_value()) << direct.error().text();
    EXPECT_EQ(direct->username, "plain");
    EXPECT_EQ(server.request_count(), 1u);
    // The proxy saw nothing, so the plain request went straight to the loopback address.
    EXPECT_EQ(proxy.request_count(), 0u);
}

TEST(ApiClientTls, TheSystemsStoreDoesNotTrustTheTestCa) {
    if (testing::under_wine()) {
        GTEST_SKIP() << "needs a real Windows: Wine's Schannel checks nothing";
    }
    FakeHttpServer server(FakeHttpServer::Options{.tls = true});
    server.script("GET", "/v1/me", ScriptedReply::json(200, R"({"username":"tls"})"));
    // No CA file, so only the system's store decides trust.
    ApiClient client(server.url(), HttpOptions{std::chrono::milliseconds(5000), std::nullopt});
    EXPECT_EQ(client.me("t").error(), ApiError(ApiError::Unreachable{server.url()}));
    // Zero requests: the refusal happens during the handshake, before anything is sent.
    EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace tonvera
