#include "platform/token_protection.hpp"

#include "platform/common/token_scheme.hpp"
#include "platform/file.hpp"
#include "platform/known_folder.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <memory>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace tonvera::token_protection {

const std::string_view scheme::PREFIX = AESGCM_PREFIX;

namespace {

constexpr std::string_view KEY_FILE_NAME = "token.key";
constexpr std::size_t KEY_BYTES = 32;
constexpr std::size_t NONCE_BYTES = 12;
constexpr std::size_t TAG_BYTES = 16;

// The key lives only as long as one call needs it, and is wiped when it goes.
struct Key {
    std::array<unsigned char, KEY_BYTES> bytes{};
    Key() = default;
    Key(const Key& other) = default;
    Key& operator=(const Key&) = delete;
    ~Key() { gnutls_memset(bytes.data(), 0, bytes.size()); }
};

struct GnutlsFree {
    void operator()(unsigned char* p) const { gnutls_free(p); }
};
using GnutlsBytes = std::unique_ptr<unsigned char, GnutlsFree>;

struct CipherDeinit {
    void operator()(gnutls_aead_cipher_hd_t handle) const { gnutls_aead_cipher_deinit(handle); }
};
using Cipher = std::unique_ptr<std::remove_pointer_t<gnutls_aead_cipher_hd_t>, CipherDeinit>;

std::optional<std::filesystem::path> key_folder() {
    auto local = known_folder::local_app_data();
    if (!local) return std::nullopt;
    return *local / "Tonvera";
}

using platform::FileFailure;

std::unexpected<FileFailure> failure(std::error_code code, const std::filesystem::path& at) {
    return std::unexpected(FileFailure{code, at});
}

std::expected<Key, FileFailure> read_key(const std::filesystem::path& file) {
    // Only a key of the user's own that nobody else may read: one that another user placed
    // there, or could read, they know.
    auto bytes = platform::read_file(file, KEY_BYTES, platform::Owner::UserAlone);
    if (!bytes && bytes.error() == std::errc::file_too_large) {
        return failure(make_error_code(ProtectionError::BadKey), file);
    }
    if (!bytes) return failure(bytes.error(), file);
    Key key;
    const bool fits = bytes->size() == KEY_BYTES;
    if (fits) std::copy_n(bytes->begin(), KEY_BYTES, key.bytes.begin());
    gnutls_memset(bytes->data(), 0, bytes->size());
    if (!fits) return failure(make_error_code(ProtectionError::BadKey), file);
    return key;
}

bool is_exposed(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

std::string hex(std::span<const unsigned char> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

// The user's key, made when there is none. A new key is written whole under a name of its
// own and then linked to the key's name, which fails when a key is there already: so two
// makers (threads or processes) never both install one, the loser reads the winner's, and
// nobody ever reads a half-written key. A key that others may read counts as none: it goes,
// unless another maker has put a private one in its place meanwhile.
std::expected<Key, FileFailure> load_or_make_key(const std::filesystem::path& folder) {
    const auto file = folder / KEY_FILE_NAME;
    auto existing = read_key(file);
    if (!existing && existing.error().code == platform::FileError::OpenToOthers) {
        struct stat info {};
        if (::lstat(file.c_str(), &info) == 0 && is_exposed(info) && ::unlink(file.c_str()) != 0 &&
            errno != ENOENT) {
            return failure({errno, std::generic_category()}, file);
        }
        existing = failure(std::make_error_code(std::errc::no_such_file_or_directory), file);
    }
    // Not a directory: something else stands where the folder goes, which making it reports.
    if (existing || (existing.error().code != std::errc::no_such_file_or_directory &&
                     existing.error().code != std::errc::not_a_directory)) {
        return existing;
    }

    if (auto failed = platform::create_private_directories(folder)) return failure(failed, folder);
    Key key;
    std::array<unsigned char, 8> tag{};
    if (gnutls_rnd(GNUTLS_RND_KEY, key.bytes.data(), key.bytes.size()) != 0 ||
        gnutls_rnd(GNUTLS_RND_NONCE, tag.data(), tag.size()) != 0) {
        return failure(make_error_code(ProtectionError::CipherFailed), {});
    }
    const auto draft = folder / (std::string(KEY_FILE_NAME) + "." + hex(tag) + ".new");
    const std::string_view bytes(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size());
    if (auto failed = platform::write_private_file(draft, bytes, platform::Create::Exclusive)) {
        // A draft of that name that was there already is another maker's, not ours to remove.
        if (failed != std::errc::file_exists) ::unlink(draft.c_str());
        return failure(failed, draft);
    }
    const int linked = ::link(draft.c_str(), file.c_str()) == 0 ? 0 : errno;
    ::unlink(draft.c_str());
    if (linked == EEXIST) return read_key(file);
    if (linked != 0) return failure({linked, std::generic_category()}, file);
    return key;
}

std::expected<Cipher, std::error_code> make_cipher(const Key& key) {
    gnutls_datum_t datum{const_cast<unsigned char*>(key.bytes.data()),
                         static_cast<unsigned int>(key.bytes.size())};
    gnutls_aead_cipher_hd_t handle = nullptr;
    if (gnutls_aead_cipher_init(&handle, GNUTLS_CIPHER_AES_256_GCM, &datum) != 0) {
        return std::unexpected(make_error_code(ProtectionError::CipherFailed));
    }
    return Cipher(handle);
}

}  // namespace

std::expected<std::string, FileFailure> scheme::seal(std::string_view token) {
    const auto cipher_failed = failure(make_error_code(ProtectionError::CipherFailed), {});
    const auto folder = key_folder();
    if (!folder) return failure(make_error_code(ProtectionError::NoKeyFolder), {});
    const auto key = load_or_make_key(*folder);
    if (!key) return std::unexpected(key.error());
    auto cipher = make_cipher(*key);
    if (!cipher) return cipher_failed;

    if (token.size() > UINT_MAX / 2) return cipher_failed;
    // nonce | ciphertext | tag
    std::string sealed(NONCE_BYTES + token.size() + TAG_BYTES, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    if (gnutls_rnd(GNUTLS_RND_NONCE, out, NONCE_BYTES) != 0) return cipher_failed;
    std::size_t sealed_size = token.size() + TAG_BYTES;
    // The prefix is bound in as associated data: a sealed token cannot be passed off under
    // another scheme's name.
    if (gnutls_aead_cipher_encrypt(cipher->get(), out, NONCE_BYTES, PREFIX.data(), PREFIX.size(),
                                   TAG_BYTES, token.data(), token.size(), out + NONCE_BYTES,
                                   &sealed_size) != 0 ||
        sealed_size != token.size() + TAG_BYTES) {
        return cipher_failed;
    }

    const gnutls_datum_t raw{out, static_cast<unsigned int>(sealed.size())};
    gnutls_datum_t encoded{};
    if (gnutls_base64_encode2(&raw, &encoded) != 0) return cipher_failed;
    const GnutlsBytes owner(encoded.data);
    return std::string(reinterpret_cast<const char*>(encoded.data), encoded.size);
}

std::optional<std::string> scheme::open(std::string_view stored) {
    const auto folder = key_folder();
    if (!folder) return std::nullopt;
    // Reading never makes a key: a token sealed under a key that is gone stays unreadable.
    const auto key = read_key(*folder / KEY_FILE_NAME);
    if (!key) return std::nullopt;

    if (stored.size() > UINT_MAX) return std::nullopt;
    const gnutls_datum_t encoded{reinterpret_cast<unsigned char*>(const_cast<char*>(stored.data())),
                                 static_cast<unsigned int>(stored.size())};
    gnutls_datum_t raw{};
    if (gnutls_base64_decode2(&encoded, &raw) != 0) return std::nullopt;
    const GnutlsBytes owner(raw.data);
    if (raw.size < NONCE_BYTES + TAG_BYTES) return std::nullopt;

    auto cipher = make_cipher(*key);
    if (!cipher) return std::nullopt;
    std::string token(raw.size - NONCE_BYTES - TAG_BYTES, '\0');
    std::size_t token_size = token.size();
    if (gnutls_aead_cipher_decrypt(cipher->get(), raw.data, NONCE_BYTES, PREFIX.data(),
                                   PREFIX.size(), TAG_BYTES, raw.data + NONCE_BYTES,
                                   raw.size - NONCE_BYTES, token.data(), &token_size) != 0) {
        return std::nullopt;
    }
    token.resize(token_size);
    return token;
}

std::optional<ExposedKey> exposed_key() {
    try {
        const auto folder = key_folder();
        if (!folder) return std::nullopt;
        const auto file = *folder / KEY_FILE_NAME;
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0 || !is_exposed(info)) return std::nullopt;
        return ExposedKey{file, static_cast<std::uint32_t>(info.st_mode & 07777)};
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace tonvera::token_protection
