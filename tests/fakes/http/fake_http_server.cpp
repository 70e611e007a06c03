/*
 * Serves scripted HTTP/1.1 replies, over plain TCP or TLS, on a loopback port. The constructor
 * binds and listens, then starts an acceptor thread that starts one worker thread per accepted
 * socket; a worker does the TLS handshake, reads one request, records it, takes the next scripted
 * reply and acts on it. The scripts, records, counters, open sockets and worker list are shared
 * under mutex_, and changed_ is notified when a request is recorded, when an Answer reply is sent
 * and when the server stops. The destructor stops in a fixed order so that every blocked accept,
 * read, write and wait returns before any thread is joined.
 */
#include "tests/fakes/http/fake_http_server.hpp"

#include "tests/fakes/certs/test_pki.hpp"

#include <gnutls/gnutls.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tonvera::testing {

namespace {

// The few socket calls the server makes, on either system's sockets.
#ifdef _WIN32
int socket_error() { return WSAGetLastError(); }
bool interrupted() { return WSAGetLastError() == WSAEINTR; }
void close_socket(Socket socket) { ::closesocket(socket); }
// These let the code below use the POSIX names on both systems.
constexpr int SHUT_WR = SD_SEND;
constexpr int SHUT_RDWR = SD_BOTH;
constexpr int MSG_NOSIGNAL = 0;  // Windows raises no signal for a closed peer
// Winsock is started once per process, on the first socket any server or knock opens.
Socket open_socket() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
    // Not inherited by child processes.
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}
Socket accept_socket(Socket listener) { return ::accept(listener, nullptr, nullptr); }
#else
int socket_error() { return errno; }
bool interrupted() { return errno == EINTR; }
void close_socket(Socket socket) { ::close(socket); }
// SOCK_CLOEXEC closes the socket in any program a test process execs, so a child never keeps the
// port open.
Socket open_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
Socket accept_socket(Socket listener) {
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}
#endif

// Reports the last socket error number and aborts; it is used where the server cannot go on in any
// useful way.
[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "fake HTTP server: %s: error %d\n", what, socket_error());
    std::abort();
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Unblocks the acceptor's accept() with a connection of its own.
void knock(std::uint16_t port) {
    const Socket socket = open_socket();
    if (socket == INVALID_SOCKET_VALUE) die("socket");
    const sockaddr_in address = loopback(port);
    // Connecting is enough: the acceptor sees stopping_ set and closes this connection itself.
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        die("connect");
    }
    close_socket(socket);
}

// ASCII case-insensitive comparison: sizes must match first, so "Host" equals "host" but "Hos"
// never does. The cast to unsigned char keeps tolower from receiving a negative char.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Only the status code matters to clients; an unlisted code gets "Status", so 418 is sent as
// "HTTP/1.1 418 Status".
std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 410: return "Gone";
        case 413: return "Payload Too Large";
        case 426: return "Upgrade Required";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// A request whose blank line hasn't arrived within 64 KiB of buffered bytes is dropped unanswered.
constexpr std::size_t MAX_HEAD = 64 * 1024;

}  // namespace

// The first match in sent order wins; later duplicates are ignored here and counted by
// header_count.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
    return static_cast<std::size_t>(std::count_if(
        headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }));
}

// The headers are replaced by a single Content-Type; Content-Length or Transfer-Encoding is added
// by send_reply.
ScriptedReply ScriptedReply::with_body(std::uint16_t status, std::string content_type,
                                       std::string body) {
    ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", std::move(content_type)}};
    reply.body = std::move(body);
    return reply;
}

ScriptedReply ScriptedReply::json(std::uint16_t status, std::string body) {
    return with_body(status, "application/json", std::move(body));
}

ScriptedReply ScriptedReply::text(std::uint16_t status, std::string body) {
    return with_body(status, "text/plain", std::move(body));
}

ScriptedReply ScriptedReply::hold() {
    ScriptedReply reply;
    reply.action = Action::Hold;
    return reply;
}

ScriptedReply ScriptedReply::close() {
    ScriptedReply reply;
    reply.action = Action::Close;
    return reply;
}

// The head announces the whole body but only sent bytes follow: a 10-byte body with sent 4 gives
// Content-Length: 10, 4 bytes, then the close. A sent value at or past the body's size sends the
// whole body.
ScriptedReply ScriptedReply::cut_body(std::uint16_t status, std::string body, std::size_t sent) {
    ScriptedReply reply = text(status, std::move(body));
    reply.action = Action::CutBody;
    reply.cut_at = sent;
    return reply;
}

// Like cut_body, except the connection then stays open until the server stops.
ScriptedReply ScriptedReply::stall_body(std::uint16_t status, std::string body, std::size_t sent) {
    ScriptedReply reply = text(status, std::move(body));
    reply.action = Action::StallBody;
    reply.cut_at = sent;
    return reply;
}

// The delay is cut short when the server stops, and then nothing is sent.
ScriptedReply ScriptedReply::after(std::chrono::milliseconds wait) const {
    ScriptedReply reply = *this;
    reply.delay = wait;
    return reply;
}

// --- TLS ----------------------------------------------------------------------------------

// Offered like a current HTTPS server, HTTP/2 first. This server speaks only HTTP/1.1, so a
// client that would switch to HTTP/2 fails here instead of in the field.
namespace {
void offer_alpn(gnutls_session_t session) {
    static const std::string_view names[] = {"h2", "http/1.1"};
    gnutls_datum_t protocols[2];
    for (std::size_t i = 0; i < 2; ++i) {
        protocols[i] = {reinterpret_cast<unsigned char*>(const_cast<char*>(names[i].data())),
                        static_cast<unsigned>(names[i].size())};
    }
    // Server precedence makes the server's own order decide when the client offers both names.
    if (gnutls_alpn_set_protocols(session, protocols, 2, GNUTLS_ALPN_SERVER_PRECEDENCE) < 0) {
        die("alpn");
    }
}
}  // namespace

// One set of credentials per server, shared by every connection; it is freed only after the
// destructor has joined all workers, since tls_ outlives the destructor's body.
struct FakeHttpServer::Tls {
    gnutls_certificate_credentials_t credentials = nullptr;

    Tls() {
        const TestPki& pki = TestPki::get();  // also initialises GnuTLS
        if (gnutls_certificate_allocate_credentials(&credentials) < 0) die("credentials");
        gnutls_datum_t cert{
            reinterpret_cast<unsigned char*>(const_cast<char*>(pki.localhost.cert_pem.data())),
            static_cast<unsigned>(pki.localhost.cert_pem.size())};
        gnutls_datum_t key{
            reinterpret_cast<unsigned char*>(const_cast<char*>(pki.localhost.key_pem.data())),
            static_cast<unsigned>(pki.localhost.key_pem.size())};
        // No password and no flags: the key is unencrypted PEM.
        if (gnutls_certificate_set_x509_key_mem2(credentials, &cert, &key, GNUTLS_X509_FMT_PEM,
                                                 nullptr, 0) < 0) {
            die("server certificate");
        }
    }
    ~Tls() { gnutls_certificate_free_credentials(credentials); }
    Tls(const Tls&) = delete;
    Tls& operator=(const Tls&) = delete;
};

// One accepted socket, plain or TLS. Reads and writes block; the server unblocks them at
// stop by shutting the socket down.
class FakeHttpServer::Connection {
public:
    // With no Tls the session stays null, and every method below takes the plain socket path.
    Connection(Socket fd, const Tls* tls) : fd_(fd) {
        if (tls == nullptr) return;
        if (gnutls_init(&session_, GNUTLS_SERVER) < 0) die("gnutls_init");
        gnutls_set_default_priority(session_);
        gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, tls->credentials);
        // No client certificate is requested.
        gnutls_certificate_server_set_request(session_, GNUTLS_CERT_IGNORE);
        // GnuTLS takes a Windows socket as an int too; socket handles fit one.
        gnutls_transport_set_int(session_, static_cast<int>(fd_));
        // Bounds the handshake to 10 seconds, so a client that connects and never speaks TLS
        // doesn't hold its worker until stop.
        gnutls_handshake_set_timeout(session_, 10000);
    }
    ~Connection() {
        if (session_ != nullptr) gnutls_deinit(session_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // False when the client gave up on the handshake (an untrusted certificate, say).
    bool handshake() {
        if (session_ == nullptr) return true;
        offer_alpn(session_);
        int rc = 0;
        do {
            rc = gnutls_handshake(session_);
        } while (rc < 0 && gnutls_error_is_fatal(rc) == 0);
        return rc >= 0;
    }

    // Bytes read (0 at the end of the stream or on an error).
    std::size_t read_some(char* buffer, std::size_t size) {
        for (;;) {
            if (session_ != nullptr) {
                const ssize_t n = gnutls_record_recv(session_, buffer, size);
                if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
                return n > 0 ? static_cast<std::size_t>(n) : 0;
            }
            const auto n = ::recv(fd_, buffer, static_cast<int>(size), 0);
            if (n < 0 && interrupted()) continue;
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }

    // Partial writes advance the view until all is sent: sending 100 bytes of which 60 go leaves
    // 40 for the next pass. False on an error or a zero-byte write.
    bool write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            long long n = 0;
            if (session_ != nullptr) {
                n = gnutls_record_send(session_, bytes.data(), bytes.size());
                if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
            } else {
                // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE in the test
                // process.
                n = ::send(fd_, bytes.data(), static_cast<int>(bytes.size()), MSG_NOSIGNAL);
                if (n < 0 && interrupted()) continue;
            }
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Ends the stream in order, so the client reads every byte sent before the close.
    void finish() {
        // GNUTLS_SHUT_WR sends close_notify without waiting for the client's; the TCP half-close
        // follows, and serve closes the socket itself later.
        if (session_ != nullptr) gnutls_bye(session_, GNUTLS_SHUT_WR);
        ::shutdown(fd_, SHUT_WR);
    }

private:
    Socket fd_;
    gnutls_session_t session_ = nullptr;
};

// --- Server -------------------------------------------------------------------------------

FakeHttpServer::FakeHttpServer() : FakeHttpServer(Options{}) {}

// The acceptor is started last, so it only runs once the socket is listening and port_ is set.
FakeHttpServer::FakeHttpServer(Options options) : options_(options) {
    if (options_.tls) tls_ = std::make_unique<Tls>();
    listen_fd_ = open_socket();
    if (listen_fd_ == INVALID_SOCKET_VALUE) die("socket");
#ifndef _WIN32
    // Windows lets a second socket take a bound port with this; Linux only a closed one's.
    const int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    sockaddr_in address = loopback(options_.port);
    if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        die("bind");
    }
    // A backlog of 64 lets many connections wait while the acceptor starts workers.
    if (::listen(listen_fd_, 64) != 0) die("listen");
    socklen_t length = sizeof address;
    // With port 0 the system chose the port; getsockname reads back the one actually bound.
    if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        die("getsockname");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. Under the lock, stopping_ is set and every open socket is shut down, so
// blocked reads and writes return; the notify wakes Hold, StallBody and delay waits; knock
// unblocks accept. The acceptor is joined before workers_ is taken, so no worker is added after
// the swap, and the listener is closed last so the knock can still connect.
FakeHttpServer::~FakeHttpServer() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const Socket fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    knock(port_);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (std::thread& worker : workers) worker.join();
    close_socket(listen_fd_);
}

std::string FakeHttpServer::url() const {
    return (options_.tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

// Rescripting a method and path resets its count, so the new list starts again from its first
// reply.
void FakeHttpServer::script(std::string method, std::string path,
                            std::vector<ScriptedReply> replies) {
    std::lock_guard lock(mutex_);
    const auto key = std::make_pair(std::move(method), std::move(path));
    scripts_[key] = std::move(replies);
    served_[key] = 0;
}

void FakeHttpServer::script(std::string method, std::string path, ScriptedReply reply) {
    script(std::move(method), std::move(path), std::vector<ScriptedReply>{std::move(reply)});
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeHttpServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool FakeHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked first, so this returns true at once when n requests are already
    // recorded.
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

bool FakeHttpServer::wait_for_replies(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return replies_sent_ >= n; });
}

// With no duration it waits until the destructor sets stopping_.
bool FakeHttpServer::wait_stopped(std::optional<std::chrono::milliseconds> duration) {
    std::unique_lock lock(mutex_);
    if (!duration) {
        changed_.wait(lock, [&] { return stopping_; });
        return true;
    }
    return changed_.wait_for(lock, *duration, [&] { return stopping_; });
}

// An accept that fails while the server is still running is simply retried.
void FakeHttpServer::accept_loop() {
    for (;;) {
        // The destructor's own connection ends the wait once stopping_ is set.
        const Socket fd = accept_socket(listen_fd_);
        std::lock_guard lock(mutex_);
        if (stopping_) {
            if (fd != INVALID_SOCKET_VALUE) close_socket(fd);
            return;
        }
        if (fd == INVALID_SOCKET_VALUE) continue;
        // The socket is listed under the same lock that checks stopping_, so the destructor shuts
        // down every socket a worker is serving.
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

// Replies are handed out in turn and the last repeats: a script [A, B] answers A, B, B, B. An
// empty list is answered like an unscripted one. The path must match the whole request target,
// including any query string.
ScriptedReply FakeHttpServer::next_reply(const std::string& method, const std::string& path) {
    // Called with mutex_ held.
    const auto key = std::make_pair(method, path);
    const auto it = scripts_.find(key);
    if (it == scripts_.end() || it->second.empty()) return ScriptedReply::text(404, "");
    std::size_t& served = served_[key];
    const std::size_t index = std::min(served, it->second.size() - 1);
    ++served;
    return it->second[index];
}

namespace {

// Reads one request: its head up to the blank line and a body of Content-Length bytes.
// None when the client closed or sent no complete request.
template <class Conn>
std::optional<RecordedRequest> read_request(Conn& connection) {
    std::string data;
    std::size_t head_end = std::string::npos;
    char buffer[16384];
    // Reads until the blank line appears or 64 KiB have been buffered, whichever comes first.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos && data.size() < MAX_HEAD) {
        const std::size_t n = connection.read_some(buffer, sizeof buffer);
        if (n == 0) return std::nullopt;
        data.append(buffer, n);
    }
    if (head_end == std::string::npos) return std::nullopt;

    RecordedRequest request;
    // The head kept for tests includes the request line and the final blank line.
    request.head = data.substr(0, head_end + 4);
    std::string_view rest(request.head);
    const std::string_view line = rest.substr(0, rest.find("\r\n"));
    // The method runs up to the first space and the target lies between the first and the last:
    // "GET /a HTTP/1.1" gives GET and /a. A line with fewer than two spaces is rejected.
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 <= sp1) return std::nullopt;
    request.method = std::string(line.substr(0, sp1));
    request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    rest.remove_prefix(line.size() + 2);

    std::size_t content_length = 0;
    // The loop ends at the blank line that the head always ends with.
    while (!rest.starts_with("\r\n")) {
        const std::string_view header = rest.substr(0, rest.find("\r\n"));
        rest.remove_prefix(header.size() + 2);
        const std::size_t colon = header.find(':');
        // A line without a colon is skipped and not recorded.
        if (colon == std::string_view::npos) continue;
        const std::string_view name = header.substr(0, colon);
        std::string_view value = header.substr(colon + 1);
        // Leading spaces and tabs are trimmed from the value; trailing ones are kept.
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        if (iequals(name, "Content-Length")) {
            // A later Content-Length overrides an earlier one; a value that isn't a number leaves
            // the previous length, 0 if none.
            std::from_chars(value.data(), value.data() + value.size(), content_length);
        }
        request.headers.emplace_back(std::string(name), std::string(value));
    }

    // Bytes read past the blank line start the body. The loop stops once at least Content-Length
    // bytes are held, and any extra bytes stay in the body.
    request.body = data.substr(head_end + 4);
    while (request.body.size() < content_length) {
        const std::size_t n = connection.read_some(buffer, sizeof buffer);
        if (n == 0) return std::nullopt;
        request.body.append(buffer, n);
    }
    return request;
}

// Sends the status line, the headers and the body (or the part of it the reply asks for).
template <class Conn>
void send_reply(Conn& connection, const ScriptedReply& reply) {
    using Action = ScriptedReply::Action;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       std::string(reason_phrase(reply.status)) + "\r\n";
    for (const auto& [key, value] : reply.headers) head += key + ": " + value + "\r\n";
    // Chunked replies get no Content-Length; otherwise it is the whole body's size, even for
    // CutBody and StallBody.
    if (reply.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else {
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    // Each connection carries one request, so every reply announces the close.
    head += "Connection: close\r\n\r\n";
    if (!connection.write_all(head)) return;

    const bool partial = reply.action == Action::CutBody || reply.action == Action::StallBody;
    const std::string_view body =
        partial ? std::string_view(reply.body).substr(0, reply.cut_at) : reply.body;
    if (!reply.chunked) {
        connection.write_all(body);
        return;
    }
    constexpr std::size_t CHUNK = 65536;
    // The body goes out in 64 KiB chunks with hex size lines: 70000 bytes are sent as "10000" with
    // 65536 bytes, then "1170" with 4464 bytes.
    for (std::size_t at = 0; at < body.size(); at += CHUNK) {
        const std::string_view part = body.substr(at, CHUNK);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        if (!connection.write_all(size) || !connection.write_all(part) ||
            !connection.write_all("\r\n")) {
            return;
        }
    }
    // A partial chunked body gets no terminating zero chunk, so the client sees it end unfinished.
    if (!partial) connection.write_all("0\r\n\r\n");
}

}  // namespace

// The request is recorded and its reply taken under one lock, so requests_ is in the order replies
// were handed out. The notify wakes wait_for_requests before any reply is sent. A stop during the
// delay sends nothing. Close sends nothing but still finishes the stream; after a failed handshake
// the stream isn't finished.
void FakeHttpServer::serve(Socket fd) {
    {
        Connection connection(fd, tls_.get());
        if (connection.handshake()) {
            if (std::optional<RecordedRequest> request = read_request(connection)) {
                ScriptedReply reply;
                {
                    std::lock_guard lock(mutex_);
                    reply = next_reply(request->method, request->target);
                    requests_.push_back(std::move(*request));
                }
                changed_.notify_all();
                using Action = ScriptedReply::Action;
                const bool stopped = reply.delay.count() > 0 && wait_stopped(reply.delay);
                if (!stopped && reply.action == Action::Hold) {
                    wait_stopped(std::nullopt);
                } else if (!stopped && reply.action == Action::Answer) {
                    send_reply(connection, reply);
                    {
                        std::lock_guard lock(mutex_);
                        // Only Answer replies are counted, once send_reply has returned.
                        ++replies_sent_;
                    }
                    changed_.notify_all();
                } else if (!stopped && reply.action != Action::Close) {
                    send_reply(connection, reply);
                    if (reply.action == Action::StallBody) wait_stopped(std::nullopt);
                }
            }
            connection.finish();
        }
    }
    // The socket leaves open_fds_ before it is closed, under the lock, so the destructor never
    // shuts down a descriptor that was already closed or reused.
    std::lock_guard lock(mutex_);
    std::erase(open_fds_, fd);
    close_socket(fd);
}

}  // namespace tonvera::testing
