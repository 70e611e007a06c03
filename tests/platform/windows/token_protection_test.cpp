#include "platform/token_protection.hpp"

#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

namespace tonvera::token_protection {
namespace {

using Bytes = std::vector<BYTE>;

Bytes decode(std::string_view stored) {
    stored.remove_prefix(DPAPI_PREFIX.size());
    DWORD size = 0;
    CryptStringToBinaryA(stored.data(), static_cast<DWORD>(stored.size()), CRYPT_STRING_BASE64,
                         nullptr, &size, nullptr, nullptr);
    Bytes bytes(size);
    CryptStringToBinaryA(stored.data(), static_cast<DWORD>(stored.size()), CRYPT_STRING_BASE64,
                         bytes.data(), &size, nullptr, nullptr);
    bytes.resize(size);
    return bytes;
}

std::string encode(const Bytes& bytes) {
    constexpr DWORD BASE64 = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD length = 0;
    CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), BASE64, nullptr, &length);
    std::string text(length, '\0');
    CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), BASE64, text.data(),
                         &length);
    text.resize(length);
    return std::string(DPAPI_PREFIX) + text;
}

TEST(TokenProtection, ProtectsForTheUserAndOpensAgain) {
    const std::string token = "tk_9f3a2c\"secret\"\\ caf\xC3\xA9";
    const auto first = protect(token);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_TRUE(first->starts_with(DPAPI_PREFIX));
    EXPECT_TRUE(is_protected_form(*first));
    EXPECT_EQ(first->find("secret"), std::string::npos);
    EXPECT_EQ(first->find_first_of("\"\\\r\n"), std::string::npos) << "plain JSON text";
    EXPECT_EQ(unprotect(*first), token);

    // A fresh salt each time: equal tokens never show as equal stored forms.
    const auto second = protect(token);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(unprotect(*second), token);

    EXPECT_FALSE(is_protected_form("tk_9f3a2c"));
    EXPECT_EQ(unprotect("tk_9f3a2c"), std::nullopt);
}

// Every byte changed on its own: the token comes back whole or not at all, never altered.
// The end of the protected bytes (the encrypted token and the check over it) is always
// checked; the system may leave bytes of the header unchecked.
TEST(TokenProtection, AlteredFormsNeverOpenAsAnotherToken) {
    const std::string token = "tk_altered_4d2e";
    const auto sealed = protect(token);
    ASSERT_TRUE(sealed);
    const Bytes bytes = decode(*sealed);
    ASSERT_GT(bytes.size(), 64u);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        Bytes altered = bytes;
        altered[i] ^= 0x01;
        const auto opened = unprotect(encode(altered));
        if (i + 32 >= bytes.size()) {
            EXPECT_EQ(opened, std::nullopt) << "changed at " << i;
        } else {
            EXPECT_TRUE(!opened || *opened == token) << "changed at " << i;
        }
    }

    const std::string malformed[] = {
        std::string(DPAPI_PREFIX),
        std::string(DPAPI_PREFIX) + "!!!!",
        encode(Bytes(bytes.begin(), bytes.end() - 1)),  // cut short
        encode(Bytes(bytes.begin(), bytes.begin() + 40)),
        "tonvera-dpapi2:" + sealed->substr(DPAPI_PREFIX.size()),  // another scheme's name
    };
    for (const auto& stored : malformed) EXPECT_EQ(unprotect(stored), std::nullopt) << stored;
}

// What the user protected for another program, and the Linux build's form of a token (an
// account file carried over), count as protected but do not open here.
TEST(TokenProtection, OtherProtectedFormsDoNotOpen) {
    const std::string token = "tk_other_use";
    DATA_BLOB plain{static_cast<DWORD>(token.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(token.data()))};
    DATA_BLOB blob{};
    ASSERT_TRUE(CryptProtectData(&plain, nullptr, nullptr, nullptr, nullptr,
                                 CRYPTPROTECT_UI_FORBIDDEN, &blob));
    const Bytes other_program(blob.pbData, blob.pbData + blob.cbData);
    LocalFree(blob.pbData);
    EXPECT_EQ(unprotect(encode(other_program)), std::nullopt);

    const std::string linux_form =
        std::string(AESGCM_PREFIX) + "q2Zk0s1rVqfNVrcWu8hJgbc3oD8RzJp0vB1J0rF0nKuzNh4bVg==";
    EXPECT_TRUE(is_protected_form(linux_form));
    EXPECT_EQ(unprotect(linux_form), std::nullopt);
}

}  // namespace
}  // namespace tonvera::token_protection
