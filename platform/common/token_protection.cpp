/*
 * Turns a token into its stored text and back, shared by each system's scheme. protect puts the
 * scheme's prefix before the sealed text, and unprotect strips that prefix and hands the rest to
 * the scheme to open. Exceptions thrown inside either call are caught here.
 */
#include "platform/token_protection.hpp"

#include "platform/common/token_scheme.hpp"

namespace tonvera::token_protection {

namespace {

class Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "token protection"; }
    std::string message(int value) const override {
        switch (static_cast<ProtectionError>(value)) {
            case ProtectionError::NoKeyFolder: return "no local data folder for the token key";
            case ProtectionError::BadKey: return "the token key file holds no valid key";
            case ProtectionError::CipherFailed: return "the token could not be encrypted";
        }
        // A value outside the enum, such as 0, falls out of the switch to here.
        return "unknown token protection error";
    }
};

}  // namespace

const std::error_category& protection_category() {
    // A function-local static gives one category object, built once on first use; error codes
    // compare categories by address.
    static const Category category;
    return category;
}

std::error_code make_error_code(ProtectionError error) {
    return {static_cast<int>(error), protection_category()};
}

bool is_protected_form(std::string_view stored) {
    // Either system's prefix counts, though unprotect here opens only this system's form.
    return stored.starts_with(AESGCM_PREFIX) || stored.starts_with(DPAPI_PREFIX);
}

std::expected<std::string, platform::FileFailure> protect(std::string_view token) {
    try {
        auto sealed = scheme::seal(token);
        if (!sealed) return std::unexpected(sealed.error());
        return std::string(scheme::PREFIX) + *sealed;
    } catch (...) {
        // Every exception maps to not_enough_memory with an empty path.
        return std::unexpected(
            platform::FileFailure{std::make_error_code(std::errc::not_enough_memory), {}});
    }
}

std::optional<std::string> unprotect(std::string_view stored) {
    // Plain text, or the other system's form, gives none without any key being read.
    if (!stored.starts_with(scheme::PREFIX)) return std::nullopt;
    stored.remove_prefix(scheme::PREFIX.size());
    try {
        return scheme::open(stored);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace tonvera::token_protection
