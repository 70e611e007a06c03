// The plug-in's link to a Discord account: the saved credentials, the code-and-poll link flow
// that the DISCORD card shows, unlinking, and what the streaming side needs (the session
// credentials, dropping a link the service refused, update-required answers).
#pragma once

#include "plugin/account/account_file.hpp"
#include "plugin/account/api_client.hpp"
#include "plugin/account/http_agent.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tonvera {

inline constexpr std::chrono::nanoseconds POLL_INTERVAL = std::chrono::seconds(2);
inline constexpr std::string_view DEVICE_LABEL_FALLBACK = "Tonvera plugin";
inline constexpr std::string_view CODE_EXPIRED_TEXT =
    "The code expired before it was used. Press Link Discord again.";

struct LinkStatus {
    struct Unlinked {
        friend bool operator==(const Unlinked&, const Unlinked&) = default;
    };
    struct Linking {
        friend bool operator==(const Linking&, const Linking&) = default;
    };
    struct Code {
        std::string code;
        std::chrono::steady_clock::time_point expires_at;
        friend bool operator==(const Code&, const Code&) = default;
    };
    struct Linked {
        std::string username;  // may be empty
        friend bool operator==(const Linked&, const Linked&) = default;
    };
    struct Failed {
        std::string message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    std::variant<Unlinked, Linking, Code, Linked, Failed> value;
    friend bool operator==(const LinkStatus&, const LinkStatus&) = default;
};

class Account;

namespace account {
// Body of "tonvera-link" for the attempt numbered generation.
void run_link(const std::shared_ptr<Account>& account, std::uint64_t generation);
}  // namespace account

struct SessionCredentials {
    std::string api_url;
    std::string token;
};

class Account : public std::enable_shared_from_this<Account> {
public:
    // Reads the account file (none: the account lives in memory only) and drops a stored
    // link that belongs to another service URL. http lets tests shorten the client's limit.
    static std::shared_ptr<Account> create(std::optional<std::filesystem::path> path,
                                           std::string_view api_url,
                                           std::chrono::nanoseconds poll_interval,
                                           HttpOptions http = {});

    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // Starts a link attempt on "tonvera-link" and returns at once.
    void start_link();
    // Abandons the current attempt; whatever it still produces is dropped.
    void cancel_link();
    // Forgets the token at once and revokes it on the service in the background.
    void unlink();

    LinkStatus status() const;
    // The service URL and token together, while a token is stored.
    std::optional<SessionCredentials> session_credentials() const;
    // A copy of the stored credentials (Send logs reads the URL and the token).
    AccountFile credentials() const;
    // The download address of the last update-required answer.
    std::optional<std::string> update_url() const;
    // What every client this account builds is given (tests trust their own CA with it).
    const HttpOptions& http_options() const { return http_; }

    // The service answered a session request with NotLinked: unlink without revoking.
    void drop_rejected_link();
    // Keeps the download address of an UpdateRequired error; ignores every other error.
    void note_update_required(const ApiError& error);
    // Empties token and user name (saved), sets Unlinked; returns the URL and the old token.
    std::pair<std::string, std::string> clear_credentials();
    // Replaces the status only while generation is still the current attempt's.
    bool set_status_if_current(std::uint64_t generation, LinkStatus status);

private:
    Account(std::optional<std::filesystem::path> path, std::chrono::nanoseconds poll_interval,
            HttpOptions http, AccountFile credentials);

    // With the credentials lock held; the failure, for warn_unsaved once the locks are gone.
    std::optional<platform::FileFailure> save_locked() const;
    void link_attempt(std::uint64_t generation);

    friend void account::run_link(const std::shared_ptr<Account>&, std::uint64_t);

    const std::optional<std::filesystem::path> path_;
    const std::chrono::nanoseconds poll_interval_;
    const HttpOptions http_;

    // Lock order: status_mutex_ before credentials_mutex_.
    mutable std::mutex status_mutex_;
    LinkStatus status_;
    mutable std::mutex credentials_mutex_;
    AccountFile credentials_;
    std::atomic<std::uint64_t> generation_{0};
    mutable std::mutex update_url_mutex_;
    std::optional<std::string> update_url_;
};

namespace account {

// Body of the unlink thread.
void revoke_token(const std::string& api_url, const std::string& token, const HttpOptions& http);
// COMPUTERNAME, else HOSTNAME, when set and valid Unicode; else DEVICE_LABEL_FALLBACK.
std::string device_label();
// now + expires_in seconds, or the latest representable time point when that overflows.
std::chrono::steady_clock::time_point code_expiry(std::chrono::steady_clock::time_point now,
                                                  std::uint64_t expires_in);

}  // namespace account

}  // namespace tonvera
