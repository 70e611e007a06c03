#include "platform/file.hpp"
#include "platform/system.hpp"

#include <atomic>
#include <cstdint>
#include <string>

namespace tonvera::platform {

namespace {

// A name next to path that no other writer uses: this process's id and a number of its own.
// A name that is taken all the same (a file left by a process that had the same id, or by
// another machine on a shared folder) is passed over: the file is created exclusively.
std::filesystem::path draft_name(const std::filesystem::path& path) {
    static std::atomic<std::uint64_t> next{0};
    auto name = path.filename();
    name += "." + std::to_string(process_id()) + "-" +
            std::to_string(next.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
    return path.parent_path() / name;
}

}  // namespace

std::expected<void, FileFailure> publish_file(const std::filesystem::path& path,
                                              std::string_view bytes) {
    try {
        constexpr int ATTEMPTS = 64;
        for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
            const auto draft = draft_name(path);
            if (auto failed = write_private_file(draft, bytes, Create::Exclusive)) {
                // Something of another's stands at that name (Windows names a folder so).
                if (failed == std::errc::file_exists || failed == std::errc::is_a_directory) {
                    continue;
                }
                std::error_code ignored;
                std::filesystem::remove(draft, ignored);
                return std::unexpected(FileFailure{failed, draft});
            }
            if (auto failed = replace_file(draft, path)) {
                std::error_code ignored;
                std::filesystem::remove(draft, ignored);
                return std::unexpected(FileFailure{failed, path});
            }
            return {};
        }
        return std::unexpected(
            FileFailure{std::make_error_code(std::errc::file_exists), draft_name(path)});
    } catch (...) {
        return std::unexpected(FileFailure{std::make_error_code(std::errc::not_enough_memory), {}});
    }
}

}  // namespace tonvera::platform
