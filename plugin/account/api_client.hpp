// The account service's HTTPS client: one blocking client per worker thread, the service's
// error body and the errors every call can end in, and the six calls the plug-in makes.
#pragma once

#include "plugin/account/http_agent.hpp"
#include "protocol/json/json.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tonvera {

inline constexpr std::chrono::milliseconds API_TIMEOUT{30000};
inline constexpr std::size_t API_BODY_LIMIT = 10485760;

// The installer's fixed address on the download host, for "update_required" answers that
// carry no usable download address.
extern const std::string FALLBACK_DOWNLOAD_URL;

// The service's JSON error body.
struct Failure {
    std::string error;         // snake_case code: "update_required", "ended", ...
    std::string message;       // for the user
    std::string reason;        // for "ended": why the session ended
    std::string download_url;  // for "update_required"

    static std::expected<Failure, json::Error> read(std::string_view body);
};

class ApiError {
public:
    struct Unreachable {
        std::string url;
        friend bool operator==(const Unreachable&, const Unreachable&) = default;
    };
    struct NotLinked {
        friend bool operator==(const NotLinked&, const NotLinked&) = default;
    };
    struct Server {
        std::string error;
        std::string message;
        friend bool operator==(const Server&, const Server&) = default;
    };
    struct Ended {
        std::string reason;
        friend bool operator==(const Ended&, const Ended&) = default;
    };
    struct UpdateRequired {
        std::string message;
        std::string download_url;  // always an https address
        friend bool operator==(const UpdateRequired&, const UpdateRequired&) = default;
    };
    struct BadReply {
        std::string detail;
        friend bool operator==(const BadReply&, const BadReply&) = default;
    };
    using Value = std::variant<Unreachable, NotLinked, Server, Ended, UpdateRequired, BadReply>;

    // From any variant, so that a result can return ApiError::NotLinked{} and the like.
    template <class V>
        requires std::is_constructible_v<Value, V&&>
    ApiError(V&& variant) : value(std::forward<V>(variant)) {}

    // An unexpected status with its body: 401 is NotLinked, a valid error body becomes
    // UpdateRequired, Ended or Server, anything else BadReply "HTTP <status>".
    static ApiError from_reply(std::uint16_t status, std::string_view body);

    // What the editor and the log show.
    std::string text() const;

    template <class T>
    const T* get() const {
        return std::get_if<T>(&value);
    }

    friend bool operator==(const ApiError&, const ApiError&) = default;

    Value value;
};

// The answer to a link start.
struct LinkStart {
    std::string code;
    std::string poll_secret;
    std::uint64_t expires_in = 0;  // seconds
};

struct PollOutcome {
    struct Waiting {
        friend bool operator==(const Waiting&, const Waiting&) = default;
    };
    struct Linked {
        std::string token;
        friend bool operator==(const Linked&, const Linked&) = default;
    };
    struct Expired {
        friend bool operator==(const Expired&, const Expired&) = default;
    };
    std::variant<Waiting, Linked, Expired> value;
    friend bool operator==(const PollOutcome&, const PollOutcome&) = default;
};

struct Me {
    std::string username;
};

struct SessionInfo {
    std::string node_addr;  // "host:port"
    std::string join_code;
    std::string node_cert_pem;  // empty: no pinned certificate
};

struct ApiReply {
    std::uint16_t status = 0;
    std::string body;
};

class ApiClient {
public:
    // Options let tests shorten the 30 s limit and trust their own CA; production passes none.
    explicit ApiClient(std::string_view base_url, HttpOptions options = {});

    // White space (Unicode's) removed from both ends, then every trailing "/".
    static std::string normalise_base_url(std::string_view url);

    const std::string& base_url() const { return base_url_; }

    // No reply at all is Unreachable; a reply whose body failed is BadReply.
    std::expected<ApiReply, ApiError> read_reply(
        std::expected<HttpReply, HttpFailure> outcome) const;

    std::expected<LinkStart, ApiError> link_start();
    std::expected<PollOutcome, ApiError> link_poll(const LinkStart& start, std::string_view label);
    std::expected<Me, ApiError> me(std::string_view token);
    std::expected<void, ApiError> revoke_token(std::string_view token);
    std::expected<SessionInfo, ApiError> session(std::string_view token, bool resume);
    std::expected<void, ApiError> send_diagnostics(std::optional<std::string_view> token,
                                                   std::string_view note, std::string_view log);

private:
    // Sends one request; a status that handles() does not accept goes through
    // ApiError::from_reply.
    std::expected<ApiReply, ApiError> call(HttpMethod method, std::string_view path,
                                           std::optional<std::string_view> token,
                                           std::optional<std::string_view> json,
                                           bool (*handles)(std::uint16_t status));

    std::string base_url_;
    HttpAgent agent_;
};

namespace update {

// FALLBACK_DOWNLOAD_URL as a new text.
std::string fallback_download_url();

}  // namespace update

}  // namespace tonvera
