// Protection of the account token at rest, bound to the current user on this machine, so
// that an account file copied elsewhere does not hand out the token. Windows: the per-user
// data protection (CryptProtectData). Linux: AES-256-GCM under a random key of the user's,
// kept in the local (non-roaming) data folder, away from the roaming account file.
#pragma once

#include "platform/file.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace tonvera::token_protection {

enum class ProtectionError {
    NoKeyFolder = 1,  // the system names no local data folder to keep the key in
    BadKey,           // the key file exists but holds no key of the right size
    CipherFailed,     // the cryptographic library refused
};

const std::error_category& protection_category();
std::error_code make_error_code(ProtectionError error);

// The stored forms' prefixes; each names its scheme and version, so a later scheme takes
// another prefix and this one stays readable. No token in the clear starts with either.
inline constexpr std::string_view AESGCM_PREFIX = "tonvera-aesgcm1:";  // Linux
inline constexpr std::string_view DPAPI_PREFIX = "tonvera-dpapi1:";    // Windows

// True when stored carries the prefix of a protected token, of this system's scheme or of the
// other system's: an account file carried over from the other system then reads as a token
// that cannot be unprotected here, never as a token in the clear. A value without a prefix
// is a token written in the clear by an older build.
bool is_protected_form(std::string_view stored);

// The stored form of token: this system's prefix, then printable text. Linux makes the
// user's key on first use, and makes a new one in place of a key that other users may read
// or write. Fails, and yields nothing to store, when the token cannot be protected; the
// failure names the file or folder at fault (none for a failure of the cipher itself).
std::expected<std::string, platform::FileFailure> protect(std::string_view token);

// The token in the clear, or none when stored is not in this system's protected form or
// cannot be unprotected here (made under another user's or machine's key, altered, or cut
// short).
std::optional<std::string> unprotect(std::string_view stored);

// A key file that is not used because other users may read or write it (a key they can read
// protects nothing): its path and permission bits. Such a key counts as missing. Linux only:
// on Windows the system keeps the user's key, and there is never one.
struct ExposedKey {
    std::filesystem::path path;
    std::uint32_t mode = 0;
};
std::optional<ExposedKey> exposed_key();

}  // namespace tonvera::token_protection

template <>
struct std::is_error_code_enum<tonvera::token_protection::ProtectionError> : std::true_type {};
