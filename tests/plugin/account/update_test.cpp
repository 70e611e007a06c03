// The release-manifest check: version parsing, the decision on a fetched manifest, the
// hourly limit shared by every caller of the process, and the process-wide offer.
#include "plugin/account/update.hpp"

#include "tests/fakes/certs/test_pki.hpp"
#include "tests/fakes/http/fake_http_server.hpp"
#include "tests/plugin/account/support.hpp"
#include "tests/support/wine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace tonvera {

// gtest picks this overload up by argument-dependent lookup, so a failed EXPECT_EQ on UpdateCheck,
// and PrintToString in the transport test, show which alternative the variant holds with its
// version and url or its text, instead of raw bytes.
[[maybe_unused]] static void PrintTo(const UpdateCheck& check, std::ostream* out) {
    if (const auto* offer = std::get_if<UpdateCheck::Offer>(&check.value)) {
        *out << "Offer(" << offer->offer.version << ", " << offer->offer.url << ")";
    } else if (const auto* error = std::get_if<UpdateCheck::Error>(&check.value)) {
        *out << "Error(" << error->text << ")";
    } else {
        *out << "UpToDate";
    }
}

namespace {

using testing::FakeHttpServer;
using testing::ScriptedReply;
using namespace std::chrono_literals;

// Builders for the three outcomes, so the case tables below can state the expected UpdateCheck as
// a value and compare it with EXPECT_EQ.
UpdateCheck up_to_date() { return UpdateCheck{UpdateCheck::UpToDate{}}; }
UpdateCheck offer(std::string version, std::string url) {
    return UpdateCheck{UpdateCheck::Offer{UpdateOffer{std::move(version), std::move(url)}}};
}
UpdateCheck error(std::string text) { return UpdateCheck{UpdateCheck::Error{std::move(text)}}; }

// Any outcome that is not an Error maps to the sentinel "<no error>", so the tests assert that an
// error came back by comparing against that sentinel rather than by inspecting the variant.
std::string error_text(const UpdateCheck& check) {
    const auto* e = std::get_if<UpdateCheck::Error>(&check.value);
    return e != nullptr ? e->text : std::string("<no error>");
}

// Each call starts its own fake server and scripts exactly one reply for GET /latest.json, so no
// case sees another's state. It always asks for the "windows" entry. The server is destroyed only
// after fetch_latest has returned.
UpdateCheck fetch(ScriptedReply reply, std::string_view current = "0.2.5",
                  HttpOptions options = {}) {
    FakeHttpServer server;
    server.script("GET", "/latest.json", std::move(reply));
    return update::fetch_latest(server.url() + "/latest.json", current, "windows", options);
}

// Wraps manifest text as a 200 JSON reply and keeps the default HttpOptions, so the decision tests
// use the normal time limit and trust store.
UpdateCheck fetch(std::string manifest, std::string_view current = "0.2.5") {
    return fetch(ScriptedReply::json(200, std::move(manifest)), current);
}

// The accepted form is exactly three dot-separated decimal numbers, with leading zeros allowed.
// Anything after the first '-' or '+' is ignored. Each number must fit in uint64:
// 18446744073709551615 parses, while one more yields nullopt. Spaces, signs, a 'v' prefix, an
// empty part, a fourth part and the empty string are all rejected.
TEST(UpdateParseVersion, ReadsThreeNumbersBeforeAnySuffix) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    const struct {
        const char* text;
        std::optional<update::Version> expected;
    } cases[] = {
        {"0.2.5", update::Version{0, 2, 5}},
        {"10.0.1", update::Version{10, 0, 1}},
        {"007.08.0009", update::Version{7, 8, 9}},
        {"1.0.0-rc.1", update::Version{1, 0, 0}},
        {"1.0.0+build.5", update::Version{1, 0, 0}},
        {"1.0.0-a+b", update::Version{1, 0, 0}},
        {"1.0.0+a-b", update::Version{1, 0, 0}},
        {"18446744073709551615.0.0", update::Version{max, 0, 0}},
        {"18446744073709551616.0.0", std::nullopt},
        {"1.0", std::nullopt},
        {"1.0.0.1", std::nullopt},
        {"v1.0.0", std::nullopt},
        {" 1.0.0", std::nullopt},
        {"1.0.0 ", std::nullopt},
        {"1..0", std::nullopt},
        {"1.0.", std::nullopt},
        {"1.+0.0", std::nullopt},
        {"1.0x.0", std::nullopt},
        {"-1.0.0", std::nullopt},
        {"", std::nullopt},
    };
    // The case text is streamed after the assertion, so a failure names the input that broke.
    for (const auto& c : cases) EXPECT_EQ(update::parse_version(c.text), c.expected) << c.text;
}

TEST(UpdateFetchLatest, DecidesOnTheManifest) {
    const std::string https = "https://dl.example/Tonvera-0.3.0.exe";
    const struct {
        const char* name;
        std::string manifest;
        const char* current;
        UpdateCheck expected;
    } cases[] = {
        {"same version", R"({"version":"0.2.5","windows":{"url":"https://d/x"}})", "0.2.5",
         up_to_date()},
        {"older", R"({"version":"0.2.4","windows":{"url":"https://d/x"}})", "0.2.5", up_to_date()},
        {"newer", R"({"version":"0.2.6","windows":{"url":")" + https + R"("}})", "0.2.5",
         offer("0.2.6", https)},
        {"numbers, not text", R"({"version":"0.10.0","windows":{"url":"https://d/x"}})", "0.9.9",
         offer("0.10.0", "https://d/x")},
        {"two parts", R"({"version":"1.0","windows":{"url":"https://d/x"}})", "0.2.5",
         up_to_date()},
        {"four parts", R"({"version":"1.0.0.1","windows":{"url":"https://d/x"}})", "0.2.5",
         up_to_date()},
        {"leading v", R"({"version":"v1.0.0","windows":{"url":"https://d/x"}})", "0.2.5",
         up_to_date()},
        {"own version unreadable", R"({"version":"1.0.0","windows":{"url":"https://d/x"}})", "dev",
         up_to_date()},
        {"suffix kept", R"({"version":"1.0.0-rc.1","windows":{"url":"https://d/x"}})", "0.2.5",
         offer("1.0.0-rc.1", "https://d/x")},
        {"beta is newer", R"({"version":"0.3.0-beta","windows":{"url":"https://d/x"}})", "0.2.5",
         offer("0.3.0-beta", "https://d/x")},
        {"hotfix is not", R"({"version":"0.2.5-hotfix","windows":{"url":"https://d/x"}})", "0.2.5",
         up_to_date()},
        {"no platform entry", R"({"version":"9.0.0"})", "0.2.5", up_to_date()},
        {"platform in other case", R"({"version":"9.0.0","Windows":{"url":"https://d/x"}})",
         "0.2.5", up_to_date()},
        {"other platforms do not matter",
         R"({"linux":[1,{"a":null}],"version":"9.0.0","mac":5,)"
         R"("windows":{"size":3,"url":"https://d/w"}})",
         "0.2.5", offer("9.0.0", "https://d/w")},
        {"broken entry of an older release", R"({"version":"0.2.5","windows":null})", "0.2.5",
         up_to_date()},
        {"plain http download", R"({"version":"9.0.0","windows":{"url":"http://d/x"}})", "0.2.5",
         error("not an https download: http://d/x")},
        {"upper-case scheme", R"({"version":"9.0.0","windows":{"url":"HTTPS://d/x"}})", "0.2.5",
         error("not an https download: HTTPS://d/x")},
    };
    // The manifest's other keys may be of any shape, as the "other platforms" case shows. The
    // "broken entry of an older release" case passes only because the version is not newer: the
    // same null entry with 9.0.0 is an error in the next test.
    for (const auto& c : cases) {
        EXPECT_EQ(fetch(c.manifest, c.current), c.expected) << c.name;
    }
}

// Only the start of the text is compared, because the JSON reader appends position details. The
// messages show the strictness: unknown keys pass, but a missing, duplicate or wrongly typed
// field, trailing data, a non-object top level or an empty body all fail.
TEST(UpdateFetchLatest, BrokenManifestsAreErrorsWithTheReadersText) {
    const struct {
        const char* manifest;
        const char* text_starts;
    } cases[] = {
        {R"({"version":"9.0.0","windows":null})", "invalid type: null, expected struct Download"},
        {R"({"version":"9.0.0","windows":"https://d/x"})", "invalid type: string"},
        {R"({"version":"9.0.0","windows":{}})", "missing field `url`"},
        {R"({"version":"9.0.0","windows":{"url":5}})", "invalid type: integer `5`"},
        {R"({"windows":{"url":"https://d/x"}})", "missing field `version`"},
        {R"({"version":9})", "invalid type: integer `9`"},
        {R"({"version":"9.0.0","version":"9.0.1"})", "duplicate field `version`"},
        {R"({"version":"0.2.5"} {})", "trailing characters"},
        {R"(["0.2.5"])", "invalid type: sequence, expected struct Latest"},
        {"", "EOF while parsing a value"},
    };
    for (const auto& c : cases) {
        const UpdateCheck result = fetch(c.manifest);
        EXPECT_TRUE(error_text(result).starts_with(c.text_starts))
            << c.manifest << " -> " << error_text(result);
    }
}

// The padding alone is UPDATE_BODY_LIMIT bytes, so the whole body, with the JSON around it,
// exceeds the limit by a few bytes.
TEST(UpdateFetchLatest, TransportFailuresAreErrors) {
    ScriptedReply too_big = ScriptedReply::json(
        200, R"({"version":"9.0.0","pad":")" + std::string(UPDATE_BODY_LIMIT, ' ') + "\"}");
    // Only the case that is about the time limit gets a short one: a slow machine must not
    // turn the other replies into time-outs.
    const struct {
        // Case fields: a label for messages, the scripted reply, and a time limit that stays
        // nullopt except for the hold case.
        const char* name;
        ScriptedReply reply;
        std::optional<std::chrono::milliseconds> limit;
    } cases[] = {
        {"not found", ScriptedReply::text(404, R"({"version":"9.0.0"})"), std::nullopt},
        {"server error", ScriptedReply::text(500, ""), std::nullopt},
        {"never answers", ScriptedReply::hold(), 400ms},
        {"body over the limit", too_big, std::nullopt},
        {"body not UTF-8", ScriptedReply::json(200, "{\"version\":\"9.0.0\xff\"}"), std::nullopt},
    };
    for (const auto& c : cases) {
        // HttpOptions takes the time limit first and the CA file second. Passing nullopt leaves
        // the CA to the default store path the other tests use.
        const UpdateCheck result = fetch(c.reply, "0.2.5", HttpOptions{c.limit, std::nullopt});
        // An Error must carry non-empty text. A result of "<no error>" means the failure was
        // wrongly reported as up to date or as an offer.
        EXPECT_FALSE(error_text(result).empty() || error_text(result) == "<no error>")
            << c.name << ": " << ::testing::PrintToString(result);
    }
    std::string gone_url;
    {
        // The server is destroyed at the end of this block, so its address refuses connections. A
        // refused connection must come back as an Error value rather than escape as an exception.
        FakeHttpServer gone;
        gone_url = gone.url() + "/latest.json";
    }
    EXPECT_NE(error_text(update::fetch_latest(gone_url, "0.2.5", "windows")), "<no error>");
}

TEST(UpdateFetchLatest, SendsAPlainGetWithTheUserAgentAndTrustsTheGivenCa) {
    const testing::TempDir dir;
    testing::write_file(dir / "ca.pem", testing::TestPki::get().ca_pem);
    testing::write_file(dir / "other.pem", testing::TestPki::get().other_ca_pem);
    // TLS server whose certificate chains to TestPki's CA. ca.pem holds that CA and other.pem an
    // unrelated one.
    FakeHttpServer server(FakeHttpServer::Options{.tls = true});
    server.script(
        "GET", "/latest.json",
        ScriptedReply::json(200, R"({"version":"0.2.6","windows":{"url":"https://d/x"}})"));
    const std::string url = server.url() + "/latest.json";

    // The CA file given in HttpOptions is trusted, so the handshake succeeds and the manifest is
    // read.
    EXPECT_EQ(update::fetch_latest(url, "0.2.5", "windows", HttpOptions{5s, dir.path() / "ca.pem"}),
              offer("0.2.6", "https://d/x"));
    ASSERT_EQ(server.request_count(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("User-Agent"), USER_AGENT);
    // The manifest request carries no credentials and no body.
    EXPECT_EQ(request.header("Authorization"), std::nullopt);
    EXPECT_EQ(request.body, "");

    // With only the unrelated CA trusted, the handshake fails before any request is sent.
    // request_count therefore stays at 1 below.
    EXPECT_NE(error_text(update::fetch_latest(url, "0.2.5", "windows",
                                              HttpOptions{5s, dir.path() / "other.pem"})),
              "<no error>");
    EXPECT_EQ(server.request_count(), 1u);
}

// Counting redirects: /five.json goes to /hop/2, then to /hop/3, /hop/4 and /hop/5, and /hop/5
// goes to /latest.json, which makes five redirects and succeeds. /six.json starts at /hop/1, which
// makes six redirects and must fail.
TEST(UpdateFetchLatest, FollowsUpToFiveRedirectsToHttpsAddressesOnly) {
    // The manifest's address as a test build has it (plain http on loopback) redirects to the
    // download host's https server, which may redirect further.
    const testing::TempDir dir;
    testing::write_file(dir / "ca.pem", testing::TestPki::get().ca_pem);
    // Every secure hop and the manifest are served by the TLS server, so the test CA has to be
    // trusted for the whole chain.
    const HttpOptions trusting{5s, dir.path() / "ca.pem"};
    FakeHttpServer plain;
    FakeHttpServer secure(FakeHttpServer::Options{.tls = true});
    const auto redirect = [](std::uint16_t status, const std::string& to) {
        ScriptedReply reply = ScriptedReply::text(status, "moved");
        reply.headers.emplace_back("Location", to);
        return reply;
    };
    secure.script(
        "GET", "/latest.json",
        ScriptedReply::json(200, R"({"version":"0.2.6","windows":{"url":"https://d/x"}})"));
    // Hops 1 to 5: /hop/5 leads to the manifest, /hop/4 to /hop/5, and so on.
    for (int hop = 1; hop <= 5; ++hop) {
        const std::string next = hop == 5 ? "/latest.json" : "/hop/" + std::to_string(hop + 1);
        // Hop statuses alternate between 302 and 307, and the plain server uses 301, so each of
        // these redirect codes is followed.
        const std::uint16_t status = hop % 2 == 0 ? 307 : 302;
        secure.script("GET", "/hop/" + std::to_string(hop), redirect(status, secure.url() + next));
    }
    plain.script("GET", "/five.json", redirect(301, secure.url() + "/hop/2"));
    plain.script("GET", "/six.json", redirect(301, secure.url() + "/hop/1"));
    // A redirect from https back to plain http must be refused. It must also be refused before the
    // target is fetched.
    plain.script("GET", "/back-to-http.json", redirect(302, plain.url() + "/latest.json"));
    plain.script("GET", "/latest.json", ScriptedReply::json(200, R"({"version":"0.2.6"})"));

    EXPECT_EQ(update::fetch_latest(plain.url() + "/five.json", "0.2.5", "windows", trusting),
              offer("0.2.6", "https://d/x"));
    EXPECT_NE(
        error_text(update::fetch_latest(plain.url() + "/six.json", "0.2.5", "windows", trusting)),
        "<no error>");
    EXPECT_NE(error_text(update::fetch_latest(plain.url() + "/back-to-http.json", "0.2.5",
                                              "windows", trusting)),
              "<no error>");
    // The plain /latest.json would parse without a windows entry. This loop proves that no request
    // ever reached it, not even through the redirect back to http.
    for (const auto& request : plain.requests()) EXPECT_NE(request.target, "/latest.json");
}

// HttpOptions with no CA file falls back to the system trust store, which does not hold the test
// CA. The handshake fails, and the server records no request.
TEST(UpdateFetchLatest, TheSystemsStoreDoesNotTrustTheTestCa) {
    if (testing::under_wine()) {
        GTEST_SKIP() << "needs a real Windows: Wine's Schannel checks nothing";
    }
    FakeHttpServer server(FakeHttpServer::Options{.tls = true});
    server.script("GET", "/latest.json", ScriptedReply::json(200, R"({"version":"0.2.6"})"));
    const std::string url = server.url() + "/latest.json";
    EXPECT_NE(
        error_text(update::fetch_latest(url, "0.2.5", "windows", HttpOptions{5s, std::nullopt})),
        "<no error>");
    EXPECT_EQ(server.request_count(), 0u);
}

// Each test gets clock readings far from every earlier test's, since the last start is
// process-wide.
update::Clock::time_point fresh_epoch() {
    // Each call moves one million hours further: the first returns 1,000,000 h and the second
    // 2,000,000 h. The few-hour offsets a test adds therefore never come near the last start that
    // an earlier test left in the process-wide state.
    static std::atomic<int> next{1};
    return update::Clock::time_point(std::chrono::hours(1'000'000) * next.fetch_add(1));
}

// Routes the process log into a temporary folder before each test, so LogCursor can see the lines
// the checks write.
class UpdateCheckNow : public ::testing::Test {
protected:
    void SetUp() override { testing::init_test_log(); }
};

// check_now_at returns whether it started a check. The check runs asynchronously, which is why the
// test waits on the server's request count and on the log.
TEST_F(UpdateCheckNow, StartsAtMostOneCheckPerHourAcrossCallers) {
    FakeHttpServer server;
    server.script("GET", "/latest.json", ScriptedReply::json(200, R"({"version":"0.2.5"})"));
    const update::Source source{server.url() + "/latest.json", {}};
    const testing::LogCursor log;
    const auto t0 = fresh_epoch();

    std::atomic<int> started{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        // Four threads race with the same reading t0. The hourly limit must let exactly one of
        // them start.
        callers.emplace_back([&] { started += update::check_now_at(t0, source) ? 1 : 0; });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(started.load(), 1);
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    ASSERT_TRUE(log.wait_for("INFO  This Tonvera is the latest\n"));

    using std::chrono::milliseconds;
    // The limit is measured from the last start. At 3,599,900 ms it is still inside the hour. A
    // reading earlier than the last start, 5 h before, also does not reopen the limit.
    EXPECT_FALSE(update::check_now_at(t0 + milliseconds(3'599'900), source));
    EXPECT_FALSE(update::check_now_at(t0 - std::chrono::hours(5), source));
    // At exactly 3,600,000 ms the hour has passed, so a second check starts. The next hour is
    // counted from this new start: t0+1h plus 3,599,999 ms is refused.
    EXPECT_TRUE(update::check_now_at(t0 + milliseconds(3'600'000), source));
    ASSERT_TRUE(server.wait_for_requests(2, 10s));
    EXPECT_FALSE(update::check_now_at(t0 + milliseconds(3'600'000 + 3'599'999), source));
    // A check that fails still counts as the hour's check.
    std::string gone;
    {
        FakeHttpServer stopped;
        gone = stopped.url() + "/latest.json";
    }
    // The hour counted from the start at t0+1h ends at exactly t0+2h, so a check may start here.
    // It goes to the stopped server.
    const auto t1 = t0 + std::chrono::hours(2);
    EXPECT_TRUE(update::check_now_at(t1, update::Source{gone, {}}));
    ASSERT_TRUE(log.wait_for("WARN  Couldn't check for updates: "));
    // The failed check still uses up the hour: a working source one second later is refused, and
    // the server has still seen only its two requests.
    EXPECT_FALSE(update::check_now_at(t1 + std::chrono::seconds(1), source));
    EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(UpdateCheckNow, AnOfferStaysOnceFound) {
    FakeHttpServer server;
    // Three replies, served one per request in order: a newer release with entries for both
    // platforms, an older version, and a 404.
    server.script(
        "GET", "/latest.json",
        {ScriptedReply::json(200, R"({"version":"7.1.0","linux":{"url":"https://d/l"},)"
                                  R"("windows":{"url":"https://d/w"}})"),
         ScriptedReply::json(200, R"({"version":"0.0.1"})"), ScriptedReply::text(404, "")});
    const update::Source source{server.url() + "/latest.json", {}};
    const testing::LogCursor log;

    // run_check is synchronous. The log and the offer are read straight after it with contains,
    // not wait_for.
    update::run_check(source);
    // The expected url follows the platform the build was made for, because the manifest holds a
    // different url for each platform.
    const std::string url = build::UPDATE_PLATFORM == "windows" ? "https://d/w" : "https://d/l";
    EXPECT_EQ(update::offer(), (UpdateOffer{"7.1.0", url}));
    EXPECT_TRUE(log.contains("INFO  Tonvera 7.1.0 is available\n")) << log.text();

    // A later check that finds an older version, and then one that fails, are both logged. Neither
    // clears the offer found first.
    update::run_check(source);
    EXPECT_TRUE(log.contains("INFO  This Tonvera is the latest\n"));
    update::run_check(source);
    EXPECT_TRUE(log.contains("WARN  Couldn't check for updates: ")) << log.text();
    EXPECT_EQ(update::offer(), (UpdateOffer{"7.1.0", url}));
}

}  // namespace
}  // namespace tonvera
