// A scripted HTTP/1.1 server on 127.0.0.1 standing in for the account service and the
// download host. Each connection carries one request and is answered from the script of its
// method and path; every request is recorded byte for byte so tests can assert exactly what
// the client sent. With tls set it speaks HTTPS with the test CA's localhost certificate.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tonvera::testing {

struct RecordedRequest {
    std::string method;                                        // "POST"
    std::string target;                                        // "/v1/link/poll"
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string head;  // request line and header lines, up to and including the blank line
    std::string body;

    // The value of the first header of that name (case-insensitive), or none.
    std::optional<std::string> header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
};

struct ScriptedReply {
    enum class Action {
        Answer,     // status line, headers and body
        Hold,       // never answer; the connection stays open until the server stops
        Close,      // close the connection without a byte of reply
        CutBody,    // announce the whole body, send only cut_at bytes of it, then close
        StallBody,  // announce the whole body, send cut_at bytes, then hold
    };

    Action action = Action::Answer;
    std::uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool chunked = false;  // send the body chunked, without Content-Length
    std::size_t cut_at = 0;
    std::chrono::milliseconds delay{0};  // before anything is sent

    static ScriptedReply with_body(std::uint16_t status, std::string content_type,
                                   std::string body);
    static ScriptedReply json(std::uint16_t status, std::string body);
    static ScriptedReply text(std::uint16_t status, std::string body);
    static ScriptedReply hold();
    static ScriptedReply close();
    static ScriptedReply cut_body(std::uint16_t status, std::string body, std::size_t sent);
    static ScriptedReply stall_body(std::uint16_t status, std::string body, std::size_t sent);

    // The same reply, sent only after the delay.
    ScriptedReply after(std::chrono::milliseconds wait) const;
};

// A socket of the system: a SOCKET on Windows, a descriptor elsewhere.
#ifdef _WIN32
using Socket = unsigned long long;
inline constexpr Socket INVALID_SOCKET_VALUE = ~Socket{0};
#else
using Socket = int;
inline constexpr Socket INVALID_SOCKET_VALUE = -1;
#endif

class FakeHttpServer {
public:
    struct Options {
        bool tls = false;
        std::uint16_t port = 0;  // 0: any free port
    };

    FakeHttpServer();
    explicit FakeHttpServer(Options options);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>", or "https://localhost:<port>": by name, because Schannel's
    // own name check (made when a CA file is given) matches DNS names only.
    std::string url() const;

    // Replies for repeated requests to one method and path, in turn; the last one repeats.
    // A request nobody scripted is answered 404 with an empty body.
    void script(std::string method, std::string path, std::vector<ScriptedReply> replies);
    void script(std::string method, std::string path, ScriptedReply reply);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // Waits until at least n requests were recorded; false when the deadline passed first.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
    // Waits until at least n replies were sent whole (status line, headers and body).
    bool wait_for_replies(std::size_t n, std::chrono::milliseconds timeout) const;

private:
    struct Tls;
    class Connection;

    void accept_loop();
    void serve(Socket fd);
    ScriptedReply next_reply(const std::string& method, const std::string& path);
    // Waits until the server stops or the duration passed; true when it stopped.
    bool wait_stopped(std::optional<std::chrono::milliseconds> duration);

    Options options_;
    std::unique_ptr<Tls> tls_;
    Socket listen_fd_ = INVALID_SOCKET_VALUE;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, std::vector<ScriptedReply>> scripts_;
    std::map<std::pair<std::string, std::string>, std::size_t> served_;
    std::vector<RecordedRequest> requests_;
    std::size_t replies_sent_ = 0;
    std::vector<Socket> open_fds_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace tonvera::testing
