/*
 * Implements the account service client: each call builds an HttpRequest on the normalised base
 * URL, sends it through the client's HttpAgent and turns the outcome into an ApiReply or an
 * ApiError. read_reply separates a call that got no reply (Unreachable) from a reply that failed
 * (BadReply). call then sends every status its handles() predicate rejects through
 * ApiError::from_reply, which reads the service's Failure body. Each public call names the
 * statuses it accepts and reads its success body into a typed record through reply_record, so a
 * body of the wrong shape becomes BadReply. ApiError::text gives the line the user sees for each
 * error kind.
 */
#include "plugin/account/api_client.hpp"

#include "tonvera/build_config.hpp"
#include "util/format.hpp"
#include "util/overloaded.hpp"
#include "util/unicode.hpp"

namespace tonvera {

// Built once, during static initialisation, from the build's download host; fallback_download_url
// hands out copies of it.
const std::string FALLBACK_DOWNLOAD_URL =
    "https://" + std::string(build::DOWNLOAD_HOST) + "/Tonvera-latest-windows.exe";

namespace {

using util::Overloaded;

bool is_https(std::string_view url) { return url.starts_with("https://"); }

// Reads a record whose fields describe() names into a fresh T.
template <class T, class Describe>
std::expected<T, json::Error> read_record(std::string_view body, std::string name,
                                          Describe describe) {
    // Starts from T's defaults, so an optional field absent from the body keeps its default, such
    // as an empty reason or download_url.
    T value{};
    json::Record record(std::move(name));
    // describe names each field of the record together with the member of value it fills.
    describe(record, value);
    if (auto read = record.read(body); !read) return std::unexpected(std::move(read.error()));
    return value;
}

// A record expected from a reply: a body that does not match is BadReply with the reader's
// text.
template <class T, class Describe>
std::expected<T, ApiError> reply_record(std::string_view body, std::string name,
                                        Describe describe) {
    auto read = read_record<T>(body, std::move(name), describe);
    // The reader's own error text becomes the detail, for instance for a LinkStart body that lacks
    // a required field.
    if (!read) return std::unexpected(ApiError::BadReply{read.error().text()});
    return std::move(*read);
}

constexpr auto REQUIRED = json::Presence::Required;
constexpr auto OPTIONAL = json::Presence::Optional;

}  // namespace

std::expected<Failure, json::Error> Failure::read(std::string_view body) {
    return read_record<Failure>(body, "Failure", [](json::Record& record, Failure& failure) {
        record.string("error", failure.error, REQUIRED)
            .string("message", failure.message, REQUIRED)
            .string("reason", failure.reason, OPTIONAL)
            .string("downloadUrl", failure.download_url, OPTIONAL);
    });
}

ApiError ApiError::from_reply(std::uint16_t status, std::string_view body) {
    // Checked before the body is looked at: every 401 is NotLinked, whatever error body it
    // carries.
    if (status == 401) return NotLinked{};
    std::expected<Failure, json::Error> failure = Failure::read(body);
    // A body that is not a valid Failure keeps only the status; a 502 with an HTML page, say,
    // becomes BadReply "HTTP 502".
    if (!failure) return BadReply{util::format("HTTP {}", status)};
    if (failure->error == "update_required") {
        return UpdateRequired{std::move(failure->message), is_https(failure->download_url)
                                                               ? std::move(failure->download_url)
                                                               : update::fallback_download_url()};
    }
    if (failure->error == "ended") return Ended{std::move(failure->reason)};
    // Every other code, known or unknown, passes on the server's own code and message unchanged.
    return Server{std::move(failure->error), std::move(failure->message)};
}

std::string ApiError::text() const {
    return std::visit(
        Overloaded{
            [](const Unreachable& e) {
                return util::format("Can't reach the Tonvera server at {}. Is the bot running?",
                                    e.url);
            },
            [](const NotLinked&) {
                return std::string(
                    "This plugin isn't linked to a Discord account (anymore). Link it again.");
            },
            [](const Server& e) { return e.message; },
            [](const Ended&) { return std::string("The session has ended."); },
            [](const UpdateRequired& e) { return e.message; },
            [](const BadReply& e) {
                return util::format("Unexpected reply from the Tonvera server: {}", e.detail);
            },
        },
        value);
}

// With no timeout in options the 30 s API_TIMEOUT applies, and reply bodies are capped at
// API_BODY_LIMIT bytes.
ApiClient::ApiClient(std::string_view base_url, HttpOptions options)
    : base_url_(normalise_base_url(base_url)),
      agent_(HttpAgent::Settings{options.timeout.value_or(API_TIMEOUT), std::move(options.ca_file),
                                 API_BODY_LIMIT, false}) {}

std::string ApiClient::normalise_base_url(std::string_view url) {
    // Trimmed first, so trailing white space cannot hide a slash; "abc// " becomes "abc".
    url = util::trim_unicode_whitespace(url);
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url);
}

std::expected<ApiReply, ApiError> ApiClient::read_reply(
    std::expected<HttpReply, HttpFailure> outcome) const {
    // replied is set only once the final header block arrived, so a refused connection, a timeout
    // or a failed TLS handshake counts as no reply.
    if (!outcome) {
        // The client's own text for a call that got no reply is dropped on purpose: the
        // user sees which server could not be reached, nothing more.
        if (!outcome.error().replied) return std::unexpected(ApiError::Unreachable{base_url_});
        return std::unexpected(ApiError::BadReply{std::move(outcome.error().description)});
    }
    // Every status reaches this point; deciding which statuses are errors is left to call.
    return ApiReply{outcome->status, std::move(outcome->body)};
}

std::expected<ApiReply, ApiError> ApiClient::call(HttpMethod method, std::string_view path,
                                                  std::optional<std::string_view> token,
                                                  std::optional<std::string_view> json,
                                                  bool (*handles)(std::uint16_t status)) {
    HttpRequest request;
    request.method = method;
    // Paths begin with "/" and base_url_ never ends in one, so the two join with exactly one
    // slash.
    request.url = base_url_ + std::string(path);
    if (token) request.bearer = std::string(*token);
    request.json = json;
    auto reply = read_reply(agent_.send(request));
    // A transport error passes through unchanged; only a reply whose status handles() rejects is
    // reread as a service error.
    if (reply && !handles(reply->status)) {
        return std::unexpected(ApiError::from_reply(reply->status, reply->body));
    }
    return reply;
}

std::expected<LinkStart, ApiError> ApiClient::link_start() {
    auto reply = call(HttpMethod::Post, "/v1/link/start", std::nullopt, std::nullopt,
                      [](std::uint16_t status) { return status == 201; });
    if (!reply) return std::unexpected(std::move(reply.error()));
    return reply_record<LinkStart>(reply->body, "LinkStart",
                                   [](json::Record& record, LinkStart& start) {
                                       record.string("code", start.code, REQUIRED)
                                           .string("pollSecret", start.poll_secret, REQUIRED)
                                           .u64("expiresIn", start.expires_in, REQUIRED);
                                   });
}

std::expected<PollOutcome, ApiError> ApiClient::link_poll(const LinkStart& start,
                                                          std::string_view label) {
    // The code and poll secret that link_start returned go back with the label on every poll.
    const std::string body = json::PrettyObject()
                                 .add("code", start.code)
                                 .add("label", std::string(label))
                                 .add("pollSecret", start.poll_secret)
                                 .text();
    auto reply =
        call(HttpMethod::Post, "/v1/link/poll", std::nullopt, body,
             [](std::uint16_t status) { return status == 200 || status == 202 || status == 404; });
    if (!reply) return std::unexpected(std::move(reply.error()));
    // The body of a Waiting or Expired answer is not looked at.
    if (reply->status == 202) return PollOutcome{PollOutcome::Waiting{}};
    if (reply->status == 404) return PollOutcome{PollOutcome::Expired{}};
    // Only a 200 reaches this point, and its body must carry a token.
    auto linked = reply_record<PollOutcome::Linked>(
        reply->body, "Linked", [](json::Record& record, PollOutcome::Linked& value) {
            record.string("token", value.token, REQUIRED);
        });
    if (!linked) return std::unexpected(std::move(linked.error()));
    return PollOutcome{std::move(*linked)};
}

std::expected<Me, ApiError> ApiClient::me(std::string_view token) {
    auto reply = call(HttpMethod::Get, "/v1/me", token, std::nullopt,
                      [](std::uint16_t status) { return status == 200; });
    if (!reply) return std::unexpected(std::move(reply.error()));
    return reply_record<Me>(reply->body, "Me", [](json::Record& record, Me& me) {
        record.string("username", me.username, REQUIRED);
    });
}

std::expected<void, ApiError> ApiClient::revoke_token(std::string_view token) {
    // 401: the token was already invalid, which is what revoking wants.
    auto reply = call(HttpMethod::Delete, "/v1/token", token, std::nullopt,
                      [](std::uint16_t status) { return status == 204 || status == 401; });
    if (!reply) return std::unexpected(std::move(reply.error()));
    return {};
}

std::expected<SessionInfo, ApiError> ApiClient::session(std::string_view token, bool resume) {
    // The body is a JSON object holding only the resume flag.
    const std::string body = json::PrettyObject().add("resume", resume).text();
    auto reply = call(HttpMethod::Post, "/v1/session", token, body,
                      [](std::uint16_t status) { return status == 200; });
    if (!reply) return std::unexpected(std::move(reply.error()));
    return reply_record<SessionInfo>(reply->body, "SessionInfo",
                                     [](json::Record& record, SessionInfo& info) {
                                         record.string("nodeAddr", info.node_addr, REQUIRED)
                                             .string("joinCode", info.join_code, REQUIRED)
                                             .string("nodeCertPem", info.node_cert_pem, OPTIONAL);
                                     });
}

// Without a token the request carries no Authorization header, since call sets the bearer only
// when one is given.
std::expected<void, ApiError> ApiClient::send_diagnostics(std::optional<std::string_view> token,
                                                          std::string_view note,
                                                          std::string_view log) {
    const std::string body =
        json::PrettyObject().add("log", std::string(log)).add("note", std::string(note)).text();
    auto reply = call(HttpMethod::Post, "/v1/diagnostics", token, body,
                      [](std::uint16_t status) { return status >= 200 && status <= 299; });
    if (!reply) return std::unexpected(std::move(reply.error()));
    return {};
}

namespace update {

// Returns a new string, so a caller can move it into an UpdateRequired without touching the shared
// constant.
std::string fallback_download_url() { return FALLBACK_DOWNLOAD_URL; }

}  // namespace update

}  // namespace tonvera
