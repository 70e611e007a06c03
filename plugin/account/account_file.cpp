#include "plugin/account/account_file.hpp"

#include "platform/file.hpp"
#include "platform/known_folder.hpp"
#include "platform/token_protection.hpp"
#include "plugin/logfile/logfile.hpp"
#include "protocol/json/json.hpp"
#include "util/format.hpp"
#include "util/unicode.hpp"

#include <cstdio>

namespace tonvera {

namespace {

std::string file_text(const AccountFile& record, std::string_view stored_token) {
    std::string text = "{\n  \"api_url\": ";
    json::append_string(text, record.api_url);
    text += ",\n  \"token\": ";
    json::append_string(text, stored_token);
    text += ",\n  \"username\": ";
    json::append_string(text, record.username);
    text += "\n}";
    return text;
}

// Far beyond any file this plug-in writes (three short strings), and small enough that
// whatever else stands at the path costs little to read.
constexpr std::size_t ACCOUNT_FILE_LIMIT = 1 << 20;

// The user sees only "not linked"; the log says why, and which file to look at.
void warn_if_key_exposed() {
    const auto exposed = token_protection::exposed_key();
    if (!exposed) return;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(exposed->mode));
    logfile::log("WARN", util::format("Ignored the token key {} (mode {}): other users may read "
                                      "or write it. The next link makes a new key.",
                                      platform::path_to_utf8(exposed->path), mode));
}

AccountFile read_record(const std::filesystem::path& path) {
    const auto text = platform::read_file(path, ACCOUNT_FILE_LIMIT);
    if (!text || !util::is_valid_utf8(*text)) return {};
    AccountFile record;
    std::string stored_token;
    const auto read = json::Record("AccountFile")
                          .string("api_url", record.api_url, json::Presence::Required)
                          .string("token", stored_token, json::Presence::Optional)
                          .string("username", record.username, json::Presence::Optional)
                          .read(*text);
    if (!read) return {};
    if (token_protection::is_protected_form(stored_token)) {
        // Sealed for another user or machine, or damaged: not linked here, but the rest of
        // the file still holds.
        auto token = token_protection::unprotect(stored_token);
        if (!token) warn_if_key_exposed();
        record.token = std::move(token).value_or("");
    } else {
        // Written in the clear by an older build; the next save protects it.
        record.token = std::move(stored_token);
    }
    return record;
}

std::expected<void, platform::FileFailure> write_record(const std::filesystem::path& path,
                                                        const AccountFile& record) {
    // Protected before anything touches the disk: a token that cannot be protected is never
    // written, not even in the clear as a fall-back.
    std::string stored_token;
    if (!record.token.empty()) {
        auto protected_token = token_protection::protect(record.token);
        if (!protected_token) return std::unexpected(protected_token.error());
        stored_token = std::move(*protected_token);
    }
    if (path.has_parent_path()) {
        if (auto failed = platform::create_private_directories(path.parent_path())) {
            return std::unexpected(platform::FileFailure{failed, path.parent_path()});
        }
    }
    return platform::publish_file(path, file_text(record, stored_token));
}

}  // namespace

AccountFile AccountFile::load(const std::filesystem::path& path) {
    try {
        return read_record(path);
    } catch (...) {
        return {};  // out of memory: as unreadable
    }
}

std::expected<void, platform::FileFailure> AccountFile::save(const std::filesystem::path& path,
                                                             const AccountFile& record) {
    try {
        return write_record(path, record);
    } catch (...) {
        return std::unexpected(
            platform::FileFailure{std::make_error_code(std::errc::not_enough_memory), {}});
    }
}

namespace account {

std::optional<std::filesystem::path> account_path() {
    try {
        auto roaming = known_folder::roaming_app_data();
        if (!roaming) return std::nullopt;
        return *roaming / "Tonvera" / "account.json";
    } catch (...) {
        return std::nullopt;  // out of memory: as if the system named no folder
    }
}

}  // namespace account

}  // namespace tonvera
