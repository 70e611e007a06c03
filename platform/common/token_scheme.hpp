// What each system's token protection supplies to the shared protect() and unprotect(): its
// prefix, and the text that follows the prefix. Both calls may throw (out of memory); the
// shared functions catch.
#pragma once

#include "platform/file.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tonvera::token_protection::scheme {

// This system's prefix: AESGCM_PREFIX or DPAPI_PREFIX.
extern const std::string_view PREFIX;

// The text that follows the prefix in the stored form of token.
std::expected<std::string, platform::FileFailure> seal(std::string_view token);

// The token in the clear from the text after the prefix; none when it cannot be opened here.
std::optional<std::string> open(std::string_view sealed);

}  // namespace tonvera::token_protection::scheme
