/*
 * Seals an account token with the system's per-user data protection and stores the sealed bytes as
 * one line of Base64 text; open reverses both steps. Both directions pass the same ENTROPY, so
 * only text sealed by seal opens here. Sealing failures become a FileFailure with no path through
 * last_error_or, while any failure to open gives none. The system holds the key, so exposed_key
 * offers none.
 */
#include "platform/token_protection.hpp"

#include "platform/common/token_scheme.hpp"

#include <windows.h>
#include <wincrypt.h>

#include <memory>

namespace tonvera::token_protection {

const std::string_view scheme::PREFIX = DPAPI_PREFIX;

namespace {

// Binds the protected bytes to this use: data that another program protected for the same
// user does not open as a token, nor a token as anything of theirs.
constexpr std::string_view ENTROPY = "Tonvera account token 1";

struct LocalFreer {
    void operator()(BYTE* bytes) const noexcept { LocalFree(bytes); }
};
using LocalBytes = std::unique_ptr<BYTE, LocalFreer>;

DATA_BLOB blob_of(std::string_view bytes) {
    return {static_cast<DWORD>(bytes.size()),
            reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// The system keeps the key: a failure here is about no file.
std::unexpected<platform::FileFailure> last_error_or(ProtectionError fallback) {
    // Read at once, before any other call can overwrite the thread's last error.
    const DWORD code = GetLastError();
    // When the failing call set no code, the given ProtectionError is reported instead, so the
    // caller never sees a success code as an error.
    if (code == ERROR_SUCCESS) {
        return std::unexpected(platform::FileFailure{make_error_code(fallback), {}});
    }
    return std::unexpected(
        platform::FileFailure{{static_cast<int>(code), std::system_category()}, {}});
}

}  // namespace

// Protected for the current user, never with a prompt.
std::expected<std::string, platform::FileFailure> scheme::seal(std::string_view token) {
    // Keeps the size a valid DWORD for blob_of and leaves room for the sealed bytes, and their
    // Base64 text, a third longer, to be counted in DWORD too.
    if (token.size() > MAXDWORD / 4) {
        return std::unexpected(
            platform::FileFailure{make_error_code(ProtectionError::CipherFailed), {}});
    }
    DATA_BLOB plain = blob_of(token);
    DATA_BLOB entropy = blob_of(ENTROPY);
    DATA_BLOB sealed{};
    if (!CryptProtectData(&plain, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &sealed)) {
        return last_error_or(ProtectionError::CipherFailed);
    }
    // Frees the sealed buffer with LocalFree on every return below, including the encoding
    // failures.
    const LocalBytes owner(sealed.pbData);

    constexpr DWORD BASE64 = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD length = 0;
    // With a null buffer the call only reports the length needed, terminating zero included.
    if (!CryptBinaryToStringA(sealed.pbData, sealed.cbData, BASE64, nullptr, &length)) {
        return last_error_or(ProtectionError::CipherFailed);
    }
    std::string text(length, '\0');
    if (!CryptBinaryToStringA(sealed.pbData, sealed.cbData, BASE64, text.data(), &length)) {
        return last_error_or(ProtectionError::CipherFailed);
    }
    // The length counted the terminating zero; the second call's does not.
    text.resize(length);
    return text;
}

std::optional<std::string> scheme::open(std::string_view text) {
    // Empty text is never a sealed token; the upper bound keeps the DWORD cast below exact.
    if (text.empty() || text.size() > MAXDWORD / 2) return std::nullopt;
    const auto length = static_cast<DWORD>(text.size());
    DWORD size = 0;
    // First pass with a null buffer only measures the decoded size.
    if (!CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64, nullptr, &size, nullptr,
                              nullptr)) {
        return std::nullopt;
    }
    std::string raw(size, '\0');
    if (!CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(raw.data()), &size, nullptr, nullptr)) {
        return std::nullopt;
    }
    // The second call sets size to the bytes actually written, which can be fewer than measured.
    raw.resize(size);

    DATA_BLOB sealed = blob_of(raw);
    DATA_BLOB entropy = blob_of(ENTROPY);
    DATA_BLOB plain{};
    if (!CryptUnprotectData(&sealed, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &plain)) {
        return std::nullopt;
    }
    const LocalBytes owner(plain.pbData);
    // The returned string is a separate copy; the system's buffer is wiped next and then freed by
    // owner when the function returns.
    std::string token(reinterpret_cast<const char*>(plain.pbData), plain.cbData);
    // Clears the plaintext before LocalFree so the token does not stay readable in freed memory.
    SecureZeroMemory(plain.pbData, plain.cbData);
    return token;
}

std::optional<ExposedKey> exposed_key() { return std::nullopt; }

}  // namespace tonvera::token_protection
