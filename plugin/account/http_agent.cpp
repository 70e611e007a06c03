#include "plugin/account/http_agent.hpp"

#include "tonvera/build_config.hpp"
#include "util/unicode.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>

namespace tonvera {

const std::string USER_AGENT = "Tonvera/0.2.5+" + std::string(build::BUILD_COMMIT.substr(0, 7));

namespace {

// Other plug-ins in the host may use libcurl too: initialise once, never clean up.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* curl(void* handle) { return static_cast<CURL*>(handle); }

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

CurlText url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return nullptr;
    return CurlText(text);
}

// 127.0.0.0/8 in the dotted form libcurl's parser gives every IPv4 address, or [::1].
bool is_loopback_host(std::string_view host) {
    if (host == "[::1]") return true;
    if (!host.starts_with("127.")) return false;
    int parts = 0;
    while (!host.empty()) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(host.data(), host.data() + host.size(), value);
        if (error != std::errc() || value > 255) return false;
        ++parts;
        host.remove_prefix(static_cast<std::size_t>(end - host.data()));
        if (host.empty()) break;
        if (host.front() != '.') return false;
        host.remove_prefix(1);
        if (host.empty()) return false;
    }
    return parts == 4;
}

// A plain http address of this machine's loopback: the one kind of address that may go
// without TLS, as nothing sent to it leaves the machine.
bool is_plain_loopback(const std::string& address) {
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    const CurlText scheme = url_part(url.get(), CURLUPART_SCHEME);
    const CurlText host = url_part(url.get(), CURLUPART_HOST);
    return scheme && host && std::string_view(scheme.get()) == "http" &&
           is_loopback_host(host.get());
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// What the callbacks of one transfer collect.
struct Transfer {
    std::size_t body_limit = 0;
    std::uint16_t block_status = 0;  // status line of the header block being read
    bool replied = false;
    bool too_long = false;
    bool out_of_memory = false;
    std::string body;
};

// Marks the end of the final header block: a blank line closing a block whose status is
// 200 or more (1xx blocks come before the real one).
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        const std::size_t space = line.find(' ');
        std::uint16_t status = 0;
        if (space != std::string_view::npos) {
            std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
        }
        transfer.block_status = status;
    } else if ((line == "\r\n" || line == "\n") && transfer.block_status >= 200) {
        transfer.replied = true;
    }
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (length > transfer.body_limit - transfer.body.size()) {
        transfer.too_long = true;
        return 0;  // anything but length makes libcurl fail the transfer
    }
    try {
        transfer.body.append(data, length);
    } catch (...) {
        transfer.out_of_memory = true;
        return 0;
    }
    return length;
}

}  // namespace

HttpAgent::HttpAgent(Settings settings) : settings_(std::move(settings)), handle_(nullptr) {
    init_curl_once();
    handle_ = curl_easy_init();
}

HttpAgent::~HttpAgent() {
    if (handle_ != nullptr) curl_easy_cleanup(curl(handle_));
}

std::expected<HttpReply, HttpFailure> HttpAgent::send(const HttpRequest& request) noexcept {
    try {
        CURL* const easy = curl(handle_);
        if (easy == nullptr) {
            return std::unexpected(HttpFailure{false, "the HTTP client could not be set up"});
        }
        // The handle keeps pointers to this call's buffers and header list: forget them
        // before they go, keeping only the connection cache for the next call.
        struct Reset {
            CURL* easy;
            ~Reset() { curl_easy_reset(easy); }
        };

        Transfer transfer;
        transfer.body_limit = settings_.body_limit;
        char error_buffer[CURL_ERROR_SIZE] = {};
        const std::string ca_file = settings_.ca_file ? settings_.ca_file->string() : "";

        Slist headers;
        const auto add_header = [&](const std::string& line) {
            curl_slist* const next = curl_slist_append(headers.get(), line.c_str());
            if (next == nullptr) throw std::bad_alloc();
            static_cast<void>(headers.release());
            headers.reset(next);
        };
        if (request.bearer) add_header("Authorization: Bearer " + *request.bearer);
        // Without these libcurl would label a bodiless POST as a form and make a large body
        // wait for "100 Continue", which some servers never send.
        add_header(request.json ? "Content-Type: application/json; charset=utf-8"
                                : "Content-Type:");
        add_header("Expect:");
        const Reset reset{easy};

        // The settings that keep the token and the logs safe: a libcurl that refuses one (too
        // old to know it, or built without it) would run the request without it, so the
        // request is not made at all.
        CURLcode refused = CURLE_OK;
        const char* refused_name = nullptr;
        const auto guard = [&](CURLcode code, const char* name) {
            if (code != CURLE_OK && refused == CURLE_OK) {
                refused = code;
                refused_name = name;
            }
        };
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        // The bearer token and the user's logs go over TLS only: libcurl refuses any other
        // scheme, also for a redirect. A loopback address may go plain, but then not through
        // a proxy, which would carry it off the machine.
        if (is_plain_loopback(request.url)) {
            guard(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"),
                  "CURLOPT_PROTOCOLS_STR");
            guard(curl_easy_setopt(easy, CURLOPT_PROXY, ""), "CURLOPT_PROXY");
        } else {
            guard(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https"), "CURLOPT_PROTOCOLS_STR");
        }
        guard(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L), "CURLOPT_SSL_VERIFYPEER");
        guard(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L), "CURLOPT_SSL_VERIFYHOST");
        // libcurl would otherwise move to HTTP/2 with any TLS server that offers it.
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        guard(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L), "CURLOPT_NOSIGNAL");
        guard(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                               static_cast<long>(settings_.timeout.count())),
              "CURLOPT_TIMEOUT_MS");
        curl_easy_setopt(easy, CURLOPT_USERAGENT, USER_AGENT.c_str());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
        // A proxy's "200 Connection established" must not count as the reply.
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        if (settings_.fail_on_error_status) curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
        if (settings_.max_redirects > 0) {
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
            guard(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, settings_.max_redirects),
                  "CURLOPT_MAXREDIRS");
            guard(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https"),
                  "CURLOPT_REDIR_PROTOCOLS_STR");
        }
        if (settings_.ca_file) {
            guard(curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str()), "CURLOPT_CAINFO");
            // Not guarded: a TLS back-end without CA folders (Schannel) refuses to clear one.
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        }
        if (refused != CURLE_OK) {
            return std::unexpected(
                HttpFailure{false, std::string("the HTTP client refused the setting ") +
                                       refused_name + ": " + curl_easy_strerror(refused)});
        }
        switch (request.method) {
            case HttpMethod::Get: curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L); break;
            case HttpMethod::Post:
                curl_easy_setopt(easy, CURLOPT_POST, 1L);
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(request.json ? request.json->size() : 0));
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                                 request.json ? request.json->data() : "");
                break;
            case HttpMethod::Delete: curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
        }

        const CURLcode code = curl_easy_perform(easy);
        if (code != CURLE_OK || !transfer.replied) {
            std::string description;
            if (transfer.too_long) {
                description = "the reply body is longer than " +
                              std::to_string(settings_.body_limit) + " bytes";
            } else if (transfer.out_of_memory) {
                description = "out of memory while reading the reply body";
            } else if (error_buffer[0] != '\0') {
                description = error_buffer;
            } else {
                description = curl_easy_strerror(code);
            }
            return std::unexpected(HttpFailure{transfer.replied, std::move(description)});
        }
        if (!util::is_valid_utf8(transfer.body)) {
            return std::unexpected(HttpFailure{true, "the reply body is not valid UTF-8"});
        }
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        return HttpReply{static_cast<std::uint16_t>(status), std::move(transfer.body)};
    } catch (...) {
        return std::unexpected(HttpFailure{false, "out of memory"});
    }
}

}  // namespace tonvera
