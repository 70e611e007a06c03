// One blocking HTTP/1.1 agent on a libcurl easy handle, shared by the account-service client
// and the release-manifest check. It tells "no reply at all" apart from "a reply whose body
// could not be read", reads bodies whole into memory up to a limit and only as UTF-8, and
// always verifies the server's certificate: a test trusts its own CA file instead of the
// system's store, it never switches verification off. It speaks https only; plain http only
// to a loopback address (127.0.0.0/8 or [::1]), never through a proxy.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tonvera {

// "Tonvera/0.2.5+" and the first 7 characters of the build's commit id: the User-Agent of
// every request either agent sends.
extern const std::string USER_AGENT;

// What a caller may change about an agent; none keeps the agent's own setting.
struct HttpOptions {
    std::optional<std::chrono::milliseconds> timeout;  // the limit on the whole call
    std::optional<std::filesystem::path> ca_file;  // PEM file trusted instead of the system store
};

enum class HttpMethod { Get, Post, Delete };

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::optional<std::string> bearer;     // the token of an "Authorization: Bearer" header
    std::optional<std::string_view> json;  // the body, sent as UTF-8 JSON; none: no body
};

struct HttpReply {
    std::uint16_t status = 0;
    std::string body;  // valid UTF-8
};

struct HttpFailure {
    // True when the final header block of a reply had arrived: the body failed, not the call.
    bool replied = false;
    std::string description;  // the HTTP client's description of what failed
};

class HttpAgent {
public:
    struct Settings {
        std::chrono::milliseconds timeout;
        std::optional<std::filesystem::path> ca_file;
        std::size_t body_limit = 0;
        bool fail_on_error_status = false;  // statuses of 400 and more fail the call
        // Redirects followed, to https addresses only; 0 follows none.
        long max_redirects = 0;
    };

    explicit HttpAgent(Settings settings);
    ~HttpAgent();
    HttpAgent(const HttpAgent&) = delete;
    HttpAgent& operator=(const HttpAgent&) = delete;

    // Sends one request and reads the whole reply. Never throws.
    std::expected<HttpReply, HttpFailure> send(const HttpRequest& request) noexcept;

private:
    Settings settings_;
    void* handle_;  // CURL*
};

}  // namespace tonvera
