// The saved account: one small JSON file per user, shared by every plug-in instance of every
// host that user runs, so that a link made in one host holds in all of them.
#pragma once

#include "platform/file.hpp"
#include "tonvera/build_config.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tonvera {

struct AccountFile {
    // The account service that issued the token; a token is only ever sent back to it.
    std::string api_url{build::API_BASE_URL};
    // In the clear here; only its stored form in the file is protected. Empty: not linked.
    std::string token;
    std::string username;

    // Never fails: a missing, unreadable or malformed file is the default record, so a broken
    // file costs the user a new link and nothing worse. Nothing is created. The one line it
    // logs is a warning about a token key that other users may read, which it does not use.
    static AccountFile load(const std::filesystem::path& path);

    // Replaces the file through a temporary file of this save's own and a rename, so the old
    // file stays whole until the new one is complete, and saves that run at once (plug-in
    // instances in one host or in several) each publish their whole text. The token is
    // stored protected; if it cannot be protected, nothing is written. The failure is that of
    // the first step that failed, with the file or folder it is about (the token key, say).
    static std::expected<void, platform::FileFailure> save(const std::filesystem::path& path,
                                                           const AccountFile& record);

    friend bool operator==(const AccountFile&, const AccountFile&) = default;
};

namespace account {

// The user's roaming data folder / "Tonvera" / "account.json"; none when the system names no
// such folder (the account then lives in memory only).
std::optional<std::filesystem::path> account_path();

}  // namespace account

}  // namespace tonvera
