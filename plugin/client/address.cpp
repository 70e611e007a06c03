#include "plugin/client/address.hpp"

#include "platform/system.hpp"
#include "util/unicode.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace tonvera::client {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// The standard text forms of one address: four decimal parts for IPv4, and IPv6's own. Not
// the old short and octal forms ("1.2.3" as 1.2.0.3): asio hands text to Windows' parser,
// which takes them, where Linux's does not.
std::optional<asio::ip::address> parse_ip_literal(std::string_view host) {
    asio::error_code ec;
    if (host.find(':') != std::string_view::npos) {
        const asio::ip::address_v6 v6 = asio::ip::make_address_v6(std::string(host), ec);
        if (ec) return std::nullopt;
        return asio::ip::address(v6);
    }
    asio::ip::address_v4::bytes_type bytes{};
    for (std::size_t part = 0; part < bytes.size(); ++part) {
        const std::size_t dot = host.find('.');
        const bool last = part + 1 == bytes.size();
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        const std::string_view digits = host.substr(0, dot);
        if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0') ||
            !std::all_of(digits.begin(), digits.end(), is_digit)) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (const char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::nullopt;
        bytes[part] = static_cast<unsigned char>(value);
        if (!last) host.remove_prefix(dot + 1);
    }
    return asio::ip::address(asio::ip::address_v4(bytes));
}

bool is_ip_literal(std::string_view host) { return parse_ip_literal(host).has_value(); }

// The lookup's result, handed from the lookup thread to whoever still waits for it.
struct LookupSlot {
    std::mutex mutex;
    bool done = false;
    std::vector<asio::ip::udp::endpoint> addresses;
};

// The system resolver, called synchronously on the lookup thread with an io_context of its
// own: nothing of it outlives the call, so nobody ever waits for a slow lookup but this thread.
std::vector<asio::ip::udp::endpoint> lookup(const std::string& host, std::uint16_t port) {
    asio::io_context context;
    asio::ip::udp::resolver resolver(context);
    asio::error_code ec;
    const auto results =
        resolver.resolve(host, std::to_string(port), asio::ip::resolver_base::numeric_service, ec);
    std::vector<asio::ip::udp::endpoint> addresses;
    if (ec) return addresses;
    for (const auto& entry : results) addresses.push_back(entry.endpoint());
    return addresses;
}

// How often the waiting coroutine looks into the slot: the lookup thread never touches the
// io_context, which may be gone by the time the lookup ends.
constexpr std::chrono::milliseconds LOOKUP_POLL{2};

}  // namespace

std::expected<NodeAddress, NodeError> parse_node_address(std::string_view addr) {
    const std::string_view text = util::trim_unicode_whitespace(addr);
    const auto bad = [&] { return std::unexpected(NodeError::BadAddress{std::string(addr)}); };
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return bad();
    const auto port = parse_port(text.substr(colon + 1));
    if (!port) return bad();
    std::string_view host = text.substr(0, colon);
    while (host.starts_with('[')) host.remove_prefix(1);
    while (host.ends_with(']')) host.remove_suffix(1);
    if (host.empty()) return bad();
    return NodeAddress{std::string(host), *port};
}

bool is_valid_server_name(std::string_view host) {
    if (is_ip_literal(host)) return true;
    if (host.ends_with('.')) host.remove_suffix(1);
    if (host.empty() || host.size() > 253) return false;
    bool last_all_digits = false;
    std::size_t start = 0;
    while (start <= host.size()) {
        std::size_t end = host.find('.', start);
        if (end == std::string_view::npos) end = host.size();
        const std::string_view label = host.substr(start, end - start);
        if (label.empty() || label.size() > 63) return false;
        if (label.front() == '-' || label.back() == '-') return false;
        last_all_digits = true;
        for (const char c : label) {
            const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!alpha && !is_digit(c) && c != '-' && c != '_') return false;
            if (!is_digit(c)) last_all_digits = false;
        }
        start = end + 1;
    }
    // "1.2.3" is neither an address nor a name, whatever a lenient resolver makes of it.
    return !last_all_digits;
}

std::optional<asio::ip::udp::endpoint> choose_peer(
    const std::vector<asio::ip::udp::endpoint>& addresses) {
    const auto v4 = std::find_if(addresses.begin(), addresses.end(),
                                 [](const auto& a) { return a.address().is_v4(); });
    if (v4 != addresses.end()) return *v4;
    if (!addresses.empty()) return addresses.front();
    return std::nullopt;
}

asio::awaitable<std::vector<asio::ip::udp::endpoint>> resolve(std::string host,
                                                              std::uint16_t port) {
    if (const auto literal = parse_ip_literal(host)) {
        co_return std::vector<asio::ip::udp::endpoint>{{*literal, port}};
    }

    auto slot = std::make_shared<LookupSlot>();
    try {
        std::thread([slot, host, port] {
            platform::set_thread_name("tonvera-lookup");
            std::vector<asio::ip::udp::endpoint> addresses;
            try {
                addresses = lookup(host, port);
            } catch (...) {
                // Nothing may leave a thread body; a lookup that failed this way found nothing.
                addresses.clear();
            }
            const std::lock_guard lock(slot->mutex);
            slot->addresses = std::move(addresses);
            slot->done = true;
        }).detach();
    } catch (const std::system_error&) {
        co_return std::vector<asio::ip::udp::endpoint>{};
    }
    asio::steady_timer poll(co_await asio::this_coro::executor);
    for (;;) {
        {
            const std::lock_guard lock(slot->mutex);
            if (slot->done) co_return std::move(slot->addresses);
        }
        poll.expires_after(LOOKUP_POLL);
        co_await poll.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
}

}  // namespace tonvera::client
