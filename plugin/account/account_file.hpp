// The saved account: one small JSON file per user, shared by every plug-in instance of every
// host that user runs, so that a link made in one host holds in all of them.
#pragma once

#include "tonvera/build_config.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace tonvera {

struct AccountFile {
    // The account service that issued the token; a token is only ever sent back to it.
    std::string api_url{build::API_BASE_URL};
    // In the clear here; only its stored form in the file is protected. Empty: not linked.
    std::string token;
    std::string username;

    // Never fails: a missing, unreadable or malformed file is the default record, so a broken
    // file costs the user a new link and nothing worse. Nothing is created or logged.
    static AccountFile load(const std::filesystem::path& path);

    // Replaces the file through account.json.tmp and a rename, so the old file stays whole
    // until the new one is complete. The token is stored protected; if it cannot be
    // protected, nothing is written. The error is that of the first step that failed.
    static std::expected<void, std::error_code> save(const std::filesystem::path& path,
                                                     const AccountFile& record);

    friend bool operator==(const AccountFile&, const AccountFile&) = default;
};

namespace account {

// The user's roaming data folder / "Tonvera" / "account.json"; none when the system names no
// such folder (the account then lives in memory only).
std::optional<std::filesystem::path> account_path();

}  // namespace account

}  // namespace tonvera
