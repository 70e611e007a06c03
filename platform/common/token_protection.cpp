#include "platform/token_protection.hpp"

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
        return "unknown token protection error";
    }
};

}  // namespace

const std::error_category& protection_category() {
    static const Category category;
    return category;
}

std::error_code make_error_code(ProtectionError error) {
    return {static_cast<int>(error), protection_category()};
}

bool is_protected_form(std::string_view stored) {
    return stored.starts_with(AESGCM_PREFIX) || stored.starts_with(DPAPI_PREFIX);
}

}  // namespace tonvera::token_protection
