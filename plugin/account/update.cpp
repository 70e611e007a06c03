/*
 * Runs the release-manifest check. check_now_at decides, under a process-wide mutex, whether a
 * check may start. It records the start time and launches run_check on a detached thread.
 * run_check calls fetch_latest, logs the outcome, and stores any offer in a second process-wide
 * slot that offer() copies out. fetch_latest downloads the manifest, compares the three version
 * numbers, and picks UpToDate, Offer or Error.
 */
#include "plugin/account/update.hpp"

#include "plugin/account/detached.hpp"
#include "plugin/logfile/logfile.hpp"
#include "protocol/json/json.hpp"
#include "util/format.hpp"

#include <charconv>
#include <mutex>

namespace tonvera::update {

namespace {

struct LastUpdateCheck {
    std::mutex mutex;
    std::optional<Clock::time_point> started;
};

struct SharedOffer {
    std::mutex mutex;
    std::optional<UpdateOffer> offer;
};

// Shared by every plug-in instance of the process, and never destroyed: a detached check may
// still store its offer while the process exits. (Built on first use: the Windows thread
// library's mutex cannot be initialised at compile time.)
LastUpdateCheck& last_update_check() {
    static auto* const check = new LastUpdateCheck();
    return *check;
}
SharedOffer& update_offer() {
    static auto* const offer = new SharedOffer();
    return *offer;
}

// A non-empty run of decimal digits that fits 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view digits) {
    std::uint64_t value = 0;
    // from_chars rejects empty text, non-digits, a sign and values above 64 bits; the end check
    // also rejects trailing text, so "12a" fails.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    text = text.substr(0, text.find_first_of("-+"));
    Version version{};
    for (std::size_t i = 0; i < version.size(); ++i) {
        const std::size_t dot = text.find('.');
        const bool last = i + 1 == version.size();
        // Exactly three parts: the last must hold no further dot, the others must end in one.
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        const std::string_view part = text.substr(0, dot);
        const std::optional<std::uint64_t> number = parse_number(part);
        if (!number) return std::nullopt;
        version[i] = *number;
        if (!last) text.remove_prefix(dot + 1);
    }
    return version;
}

UpdateCheck fetch_latest(std::string_view url, std::string_view current, std::string_view platform,
                         const HttpOptions& options) {
    // Statuses of 400 and more fail the call, so a missing manifest becomes an Error carrying the
    // agent's description.
    HttpAgent agent(HttpAgent::Settings{options.timeout.value_or(UPDATE_TIMEOUT), options.ca_file,
                                        UPDATE_BODY_LIMIT, true, UPDATE_MAX_REDIRECTS});
    HttpRequest request;
    request.url = std::string(url);
    auto reply = agent.send(request);
    if (!reply) return UpdateCheck{UpdateCheck::Error{std::move(reply.error().description)}};

    std::string version;
    std::optional<std::string> entry;
    // Only "version" is required; the entry under this platform's key is kept as raw JSON and may
    // be absent.
    auto manifest = json::Record("Latest")
                        .string("version", version, json::Presence::Required)
                        .raw(platform, entry)
                        .read(reply->body);
    if (!manifest) return UpdateCheck{UpdateCheck::Error{manifest.error().text()}};

    const std::optional<Version> remote = parse_version(version);
    const std::optional<Version> own = parse_version(current);
    // An unreadable version on either side counts as up to date, not as an error. Arrays compare
    // element by element, so 1.10.0 is newer than 1.9.9.
    if (!remote || !own || *remote <= *own) return UpdateCheck{UpdateCheck::UpToDate{}};
    // A newer release with no entry for this platform is not offered.
    if (!entry) return UpdateCheck{UpdateCheck::UpToDate{}};

    std::string download;
    auto read =
        json::Record("Download").string("url", download, json::Presence::Required).read(*entry);
    if (!read) return UpdateCheck{UpdateCheck::Error{read.error().text()}};
    // A download must be https even though the manifest itself arrived over https.
    if (!download.starts_with("https://")) {
        return UpdateCheck{UpdateCheck::Error{util::format("not an https download: {}", download)}};
    }
    return UpdateCheck{UpdateCheck::Offer{UpdateOffer{std::move(version), std::move(download)}}};
}

void run_check(const Source& source) {
    UpdateCheck result =
        fetch_latest(source.url, CURRENT_VERSION, build::UPDATE_PLATFORM, source.http);
    if (std::holds_alternative<UpdateCheck::UpToDate>(result.value)) {
        logfile::log("INFO", "This Tonvera is the latest");
    } else if (auto* error = std::get_if<UpdateCheck::Error>(&result.value)) {
        logfile::log("WARN", util::format("Couldn't check for updates: {}", error->text));
    } else if (auto* found = std::get_if<UpdateCheck::Offer>(&result.value)) {
        logfile::log("INFO", util::format("Tonvera {} is available", found->offer.version));
        SharedOffer& shared = update_offer();
        std::lock_guard lock(shared.mutex);
        // A later offer replaces the earlier one; UpToDate and Error results never clear it.
        shared.offer = std::move(found->offer);
    }
}

bool check_now_at(Clock::time_point now, const Source& source) {
    LastUpdateCheck& last = last_update_check();
    {
        std::lock_guard lock(last.mutex);
        if (last.started) {
            // A clock reading before the recorded start counts as no time elapsed.
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                std::max(now - *last.started, Clock::duration::zero()));
            if (elapsed < UPDATE_CHECK_INTERVAL) return false;
        }
        // Recorded before the thread starts, so a long or failed check still counts.
        last.started = now;
    }
    // The Source is copied into the lambda because the thread may outlive the caller's argument.
    auto started = account::start_detached("tonvera-update", [source] { run_check(source); });
    if (!started) {
        // The next frame tries again.
        std::lock_guard lock(last.mutex);
        // Cleared rather than restored, so the next call starts a check at once.
        last.started.reset();
        return false;
    }
    return true;
}

void check_now() { check_now_at(Clock::now()); }

std::optional<UpdateOffer> offer() {
    SharedOffer& shared = update_offer();
    std::lock_guard lock(shared.mutex);
    // A copy taken under the mutex, so a caller never reads while a check is storing.
    return shared.offer;
}

}  // namespace tonvera::update
