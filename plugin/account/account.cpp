/*
 * Keeps the link between this machine and the account service: credentials (service address,
 * token, username) that are saved to an optional file, and a LinkStatus the caller reads.
 * start_link runs link_attempt on a detached thread, which asks the service for a code, polls
 * until the code is accepted or expires, then fetches the username and stores the token. A
 * generation counter ties each attempt to its start: start_link, cancel_link and clear_credentials
 * each raise it, and an attempt changes status only while its number is still current. Where both
 * locks are held, status_mutex_ is always taken before credentials_mutex_.
 */
#include "plugin/account/account.hpp"

#include "platform/file.hpp"
#include "platform/system.hpp"
#include "plugin/account/detached.hpp"
#include "plugin/logfile/logfile.hpp"
#include "util/format.hpp"

#include <thread>

namespace tonvera {

namespace {

template <class T>
bool holds(const LinkStatus& status) {
    return std::holds_alternative<T>(status.value);
}

// The flow goes on with the state in memory, which holds for this run only: the log says why
// the link will be gone (or back) after a restart, naming the file at fault where that is
// another (the token key, the folder, the temporary file).
void warn_unsaved(const std::filesystem::path& path,
                  const std::optional<platform::FileFailure>& failure) {
    if (!failure) return;
    // The log line already names path, so only the code's message is used when the failure is
    // about that file; otherwise the failure's own text is logged.
    const std::string reason =
        failure->path.empty() || failure->path == path ? failure->code.message() : failure->text();
    logfile::log("WARN", util::format("Couldn't save the account file {}: {}",
                                      platform::path_to_utf8(path), reason));
}

// Turns the expected result into an optional failure: none means the file was written.
std::optional<platform::FileFailure> save(const std::filesystem::path& path,
                                          const AccountFile& record) {
    auto saved = AccountFile::save(path, record);
    if (saved) return std::nullopt;
    return std::move(saved.error());
}

}  // namespace

// The starting status follows the stored token: a non-empty token means Linked under the stored
// username, an empty one means Unlinked.
Account::Account(std::optional<std::filesystem::path> path, std::chrono::nanoseconds poll_interval,
                 HttpOptions http, AccountFile credentials)
    : path_(std::move(path)),
      poll_interval_(poll_interval),
      http_(std::move(http)),
      status_(credentials.token.empty() ? LinkStatus{LinkStatus::Unlinked{}}
                                        : LinkStatus{LinkStatus::Linked{credentials.username}}),
      credentials_(std::move(credentials)) {}

// Builds through shared_ptr because start_link hands shared_from_this to its thread.
std::shared_ptr<Account> Account::create(std::optional<std::filesystem::path> path,
                                         std::string_view api_url,
                                         std::chrono::nanoseconds poll_interval, HttpOptions http) {
    // Without a file the account starts from the default record.
    AccountFile stored = path ? AccountFile::load(*path) : AccountFile{};
    const std::string normalised = ApiClient::normalise_base_url(api_url);
    // A token is only ever sent back to the service that issued it.
    if (ApiClient::normalise_base_url(stored.api_url) != normalised) {
        // Logged only when a token was actually dropped.
        if (!stored.token.empty()) {
            logfile::log("INFO", util::format("Dropped the link to {}: this build talks to {}",
                                              stored.api_url, normalised));
        }
        stored = AccountFile{normalised, "", ""};
        // A failed save is only logged; the reset record still applies for this run.
        if (path) warn_unsaved(*path, save(*path, stored));
    }
    return std::shared_ptr<Account>(
        new Account(std::move(path), poll_interval, std::move(http), std::move(stored)));
}

void Account::start_link() {
    // fetch_add returns the old value, so an old value of 3 gives this attempt 4, and a thread
    // still holding 3 can no longer change the status.
    const std::uint64_t generation = generation_.fetch_add(1) + 1;
    {
        std::lock_guard lock(status_mutex_);
        status_ = LinkStatus{LinkStatus::Linking{}};
    }
    // The thread holds a shared_ptr, so the Account lives at least as long as the attempt.
    auto started = account::start_detached("tonvera-link", [self = shared_from_this(), generation] {
        account::run_link(self, generation);
    });
    if (!started) {
        // Without a thread nothing would ever leave Linking.
        logfile::log("WARN", util::format("Linking failed: {}", started.error()));
        // Goes through the generation check so that a cancel made in the meantime is not
        // overwritten by this failure.
        set_status_if_current(generation, LinkStatus{LinkStatus::Failed{started.error()}});
    }
}

void Account::cancel_link() {
    // Raised before locking so a running attempt stops writing status even while this waits for
    // the lock.
    generation_.fetch_add(1);
    std::lock_guard lock(status_mutex_);
    // Only an attempt in progress or a failed one falls back to Unlinked; Linked and Unlinked stay
    // as they are.
    if (holds<LinkStatus::Linking>(status_) || holds<LinkStatus::Code>(status_) ||
        holds<LinkStatus::Failed>(status_)) {
        status_ = LinkStatus{LinkStatus::Unlinked{}};
    }
}

void Account::unlink() {
    logfile::log("INFO", "Unlink");
    auto [api_url, token] = clear_credentials();
    // An empty token was never linked, so there is nothing to revoke.
    if (token.empty()) return;
    // If no thread can be started the token stays valid on the service; it is gone here
    // either way, which is what the user asked for.
    static_cast<void>(account::start_detached(
        std::nullopt, [api_url = std::move(api_url), token = std::move(token), http = http_] {
            // The thread owns copies of the address, token and HTTP options and needs nothing from
            // the Account.
            account::revoke_token(api_url, token, http);
        }));
}

LinkStatus Account::status() const {
    std::lock_guard lock(status_mutex_);
    return status_;
}

std::optional<SessionCredentials> Account::session_credentials() const {
    std::lock_guard lock(credentials_mutex_);
    // None while unlinked, so callers send no request with an empty token.
    if (credentials_.token.empty()) return std::nullopt;
    return SessionCredentials{credentials_.api_url, credentials_.token};
}

AccountFile Account::credentials() const {
    std::lock_guard lock(credentials_mutex_);
    return credentials_;
}

std::optional<std::string> Account::update_url() const {
    std::lock_guard lock(update_url_mutex_);
    return update_url_;
}

// The returned address and token are discarded: a token the service rejected is not sent to be
// revoked.
void Account::drop_rejected_link() {
    logfile::log("WARN", "The bot no longer accepts this machine's link; unlinked");
    static_cast<void>(clear_credentials());
}

void Account::note_update_required(const ApiError& error) {
    // Only UpdateRequired errors record a download address, and it stays until a later one
    // replaces it.
    if (const auto* update = error.get<ApiError::UpdateRequired>()) {
        std::lock_guard lock(update_url_mutex_);
        update_url_ = update->download_url;
    }
}

std::pair<std::string, std::string> Account::clear_credentials() {
    // Raised first so a running attempt finds itself outdated when it rechecks under status_mutex_
    // and does not store its token.
    generation_.fetch_add(1);
    std::pair<std::string, std::string> cleared;
    std::optional<platform::FileFailure> unsaved;
    {
        // Same order as in link_attempt, so the two paths cannot deadlock.
        std::lock_guard status_lock(status_mutex_);
        std::lock_guard credentials_lock(credentials_mutex_);
        cleared.second = std::exchange(credentials_.token, std::string());
        credentials_.username.clear();
        // Saved while both locks are held so the file matches memory; the warning is logged after
        // they are released.
        unsaved = save_locked();
        status_ = LinkStatus{LinkStatus::Unlinked{}};
        cleared.first = credentials_.api_url;
    }
    if (path_) warn_unsaved(*path_, unsaved);
    return cleared;
}

// False when a newer start, cancel or clear has happened since this generation was taken.
bool Account::set_status_if_current(std::uint64_t generation, LinkStatus status) {
    std::lock_guard lock(status_mutex_);
    if (generation_.load() != generation) return false;
    status_ = std::move(status);
    return true;
}

// Called with credentials_mutex_ held by clear_credentials and link_attempt.
std::optional<platform::FileFailure> Account::save_locked() const {
    // A failed save keeps the old file; the state in memory is what counts for this run.
    return path_ ? save(*path_, credentials_) : std::nullopt;
}

void Account::link_attempt(std::uint64_t generation) {
    std::string api_url;
    {
        std::lock_guard lock(credentials_mutex_);
        api_url = credentials_.api_url;
    }
    logfile::log("INFO", util::format("Link Discord: asking {} for a code", api_url));
    // The client uses the address read at the start even if the credentials change during the
    // attempt.
    ApiClient client(api_url, http_);

    // Every failure is logged, but it shows in the status only if this attempt is still current.
    const auto fail = [&](const std::string& text) {
        logfile::log("WARN", util::format("Linking failed: {}", text));
        set_status_if_current(generation, LinkStatus{LinkStatus::Failed{text}});
    };

    auto start = client.link_start();
    if (!start) {
        note_update_required(start.error());
        fail(start.error().text());
        return;
    }
    // Turns the service's expires_in seconds into a deadline on the steady clock that saturates
    // instead of overflowing.
    const auto expires_at =
        account::code_expiry(std::chrono::steady_clock::now(), start->expires_in);
    // Stops here if cancelled while the code was being requested, so a stale code is never shown.
    if (!set_status_if_current(generation, LinkStatus{LinkStatus::Code{start->code, expires_at}})) {
        return;
    }
    const std::string label = account::device_label();

    std::string token;
    for (;;) {
        // Sleeps first, so the first poll comes one interval after the code is shown.
        std::this_thread::sleep_for(poll_interval_);
        if (generation_.load() != generation) return;
        auto poll = client.link_poll(*start, label);
        if (!poll) {
            note_update_required(poll.error());
            fail(poll.error().text());
            return;
        }
        if (auto* linked = std::get_if<PollOutcome::Linked>(&poll->value)) {
            token = std::move(linked->token);
            break;
        }
        const bool waiting = std::holds_alternative<PollOutcome::Waiting>(poll->value);
        // Any outcome other than Waiting or Linked, or reaching the deadline, ends the attempt as
        // expired.
        if (!waiting || std::chrono::steady_clock::now() >= expires_at) {
            fail(std::string(CODE_EXPIRED_TEXT));
            return;
        }
    }

    // The name only decorates the link: without it the user is linked all the same.
    auto me = client.me(token);
    // A failed name lookup leaves an empty username; the token is kept.
    const std::string username = me ? std::move(me->username) : std::string();
    logfile::log("INFO", util::format("Linked as @{}", username));

    std::optional<platform::FileFailure> unsaved;
    {
        std::lock_guard status_lock(status_mutex_);
        // clear_credentials raises the generation before it takes this lock, so either the change
        // is seen here or its clearing runs after this store and removes the token.
        if (generation_.load() != generation) return;  // cancelled: neither kept nor revoked
        std::lock_guard credentials_lock(credentials_mutex_);
        credentials_.token = std::move(token);
        credentials_.username = username;
        unsaved = save_locked();
        status_ = LinkStatus{LinkStatus::Linked{username}};
    }
    if (path_) warn_unsaved(*path_, unsaved);
}

namespace account {

void run_link(const std::shared_ptr<Account>& account, std::uint64_t generation) {
    try {
        // Any exception from the attempt becomes a Failed status instead of ending the detached
        // thread.
        account->link_attempt(generation);
    } catch (...) {
        account->set_status_if_current(
            generation, LinkStatus{LinkStatus::Failed{"Linking failed unexpectedly."}});
    }
}

void revoke_token(const std::string& api_url, const std::string& token, const HttpOptions& http) {
    ApiClient client(api_url, http);
    // The result is ignored; the token is already gone locally.
    static_cast<void>(client.revoke_token(token));
}

std::string device_label() {
    // The first variable that is set wins, even if its value is empty; the fallback is used only
    // when neither is set.
    for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
        if (auto value = platform::environment_variable(name)) return std::move(*value);
    }
    return std::string(DEVICE_LABEL_FALLBACK);
}

// Adds expires_in seconds to now and saturates at the clock's maximum instead of overflowing.
std::chrono::steady_clock::time_point code_expiry(std::chrono::steady_clock::time_point now,
                                                  std::uint64_t expires_in) {
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = TimePoint::duration;
    constexpr auto max_ticks = TimePoint::max().time_since_epoch().count();
    constexpr auto ticks_per_second =
        std::chrono::duration_cast<Duration>(std::chrono::seconds(1)).count();
    // With 64-bit nanosecond ticks this bound is about 9.2e9 seconds; anything larger saturates
    // before the multiplication could overflow.
    if (expires_in > static_cast<std::uint64_t>(max_ticks / ticks_per_second)) {
        return TimePoint::max();
    }
    const auto add = static_cast<Duration::rep>(expires_in) * ticks_per_second;
    const auto at = now.time_since_epoch().count();
    // Only a positive now can push the sum past max_ticks, so the second bound is checked only in
    // that case.
    if (at > 0 && add > max_ticks - at) return TimePoint::max();
    return now + Duration(add);
}

}  // namespace account

}  // namespace tonvera
