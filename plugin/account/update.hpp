// The release-manifest check: at most one check per hour in the whole process, on a thread of
// its own, offering a newer release only when it has an https download for this platform.
#pragma once

#include "plugin/account/http_agent.hpp"
#include "tonvera/build_config.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tonvera {

struct UpdateOffer {
    std::string version;  // as the manifest writes it, suffix included
    std::string url;      // always begins with "https://"
    friend bool operator==(const UpdateOffer&, const UpdateOffer&) = default;
};

struct UpdateCheck {
    struct UpToDate {
        friend bool operator==(const UpToDate&, const UpToDate&) = default;
    };
    struct Offer {
        UpdateOffer offer;
        friend bool operator==(const Offer&, const Offer&) = default;
    };
    struct Error {
        std::string text;
        friend bool operator==(const Error&, const Error&) = default;
    };
    std::variant<UpToDate, Offer, Error> value;
    friend bool operator==(const UpdateCheck&, const UpdateCheck&) = default;
};

inline constexpr std::chrono::seconds UPDATE_CHECK_INTERVAL{3600};
inline constexpr std::string_view CURRENT_VERSION = "0.2.5";
inline constexpr std::chrono::milliseconds UPDATE_TIMEOUT{10000};
inline constexpr std::size_t UPDATE_BODY_LIMIT = 10485760;
// Redirects the manifest request follows, to https addresses only.
inline constexpr long UPDATE_MAX_REDIRECTS = 5;

namespace update {

using Clock = std::chrono::steady_clock;
using Version = std::array<std::uint64_t, 3>;

// Where a check fetches from; tests point it at their own server and CA.
struct Source {
    std::string url = std::string(build::LATEST_URL);
    HttpOptions http;
};

// Called every editor frame: starts a check on "tonvera-update" when the last one in this
// process started at least UPDATE_CHECK_INTERVAL ago (or none has), and returns at once.
void check_now();
// The same decision at a given clock reading; true when this call started a check.
bool check_now_at(Clock::time_point now, const Source& source = {});

// The last offer any check of this process found.
std::optional<UpdateOffer> offer();

// Body of "tonvera-update": one fetch, logged, and an offer stored.
void run_check(const Source& source = {});

UpdateCheck fetch_latest(std::string_view url, std::string_view current, std::string_view platform,
                         const HttpOptions& options = {});

// "1.2.3", optionally followed by "-" or "+" and anything: the three numbers.
std::optional<Version> parse_version(std::string_view text);

}  // namespace update

}  // namespace tonvera
