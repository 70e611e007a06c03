#include "plugin/logfile/logfile.hpp"

#include "platform/file.hpp"
#include "platform/known_folder.hpp"
#include "platform/system.hpp"
#include "plugin/logfile/detail.hpp"
#include "tonvera/build_config.hpp"
#include "util/format.hpp"
#include "util/unicode.hpp"

#include <cstdint>
#include <cstdio>
#include <mutex>

namespace tonvera {

namespace {

constexpr const char* LOG_NAME = "tonvera.log";
constexpr const char* PREVIOUS_LOG_NAME = "tonvera.1.log";

}  // namespace

// The process's one log. Every field is guarded by mutex.
class LogFile {
public:
    std::mutex mutex;
    bool initialised = false;
    std::filesystem::path dir;
    std::optional<platform::AppendFile> file;
    std::uint64_t max_bytes = logfile::LOG_MAX_BYTES;
    std::uint64_t size = 0;  // length of tonvera.log as this process counts it
    bool started = false;
    bool disabled = false;  // a rotation could neither rename nor empty the file

    void write_line(std::string_view level, std::string_view message);

private:
    platform::AppendFile* ensure_open();
};

namespace {

LogFile& the_log() {
    // Never destroyed: detached threads may still log while the host unloads the module.
    static LogFile* const log = new LogFile;
    return *log;
}

// The end of a log file that a tail of limit bytes can reach, or nothing when the file is
// missing or not a regular file. Three bytes more than the limit: a character cut at the
// start of what is read turns into replacement characters there, and only there.
std::string read_end(const std::filesystem::path& path, std::size_t limit) {
    constexpr std::size_t LONGEST_CUT = 3;
    const std::size_t wanted = limit > SIZE_MAX - LONGEST_CUT ? SIZE_MAX : limit + LONGEST_CUT;
    return platform::read_file_end(path, wanted).value_or(std::string());
}

}  // namespace

platform::AppendFile* LogFile::ensure_open() {
    if (file) return &*file;
    if (platform::create_private_directories(dir)) return nullptr;
    auto opened = platform::AppendFile::open(dir / LOG_NAME);
    if (!opened) return nullptr;
    size = opened->size();
    file = std::move(*opened);
    return &*file;
}

void LogFile::write_line(std::string_view level, std::string_view message) {
    if (disabled) return;
    const std::string line =
        logfile::detail::format_line(std::chrono::system_clock::now(), level, message);
    if (ensure_open() == nullptr) return;
    if (size > 0 && size + line.size() > max_bytes) {
        file.reset();
        size = 0;
        // Could not keep the old text: empty the file in place rather than grow it forever.
        if (platform::replace_file(dir / LOG_NAME, dir / PREVIOUS_LOG_NAME) &&
            platform::truncate_existing(dir / LOG_NAME)) {
            disabled = true;
        }
    }
    platform::AppendFile* out = ensure_open();
    if (out == nullptr) return;
    if (out->write_all(line)) size += line.size();
}

namespace logfile {

std::optional<std::filesystem::path> log_dir() {
    try {
        if (auto base = known_folder::local_app_data()) return *base / "Tonvera" / "logs";
    } catch (...) {
    }
    return std::nullopt;
}

void init(const std::optional<std::filesystem::path>& dir) {
    try {
        LogFile& log = the_log();
        const std::lock_guard lock(log.mutex);
        if (log.initialised || !dir) return;
        log.dir = *dir;
        log.file.reset();
        log.max_bytes = LOG_MAX_BYTES;
        log.size = 0;
        log.started = false;
        log.disabled = false;
        log.initialised = true;
    } catch (...) {
    }
}

void log(std::string_view level, std::string_view message) {
    try {
        LogFile& log = the_log();
        const std::lock_guard lock(log.mutex);
        if (!log.initialised) return;
        if (!log.started) {
            // Set first: a start line that fails to land is not tried again.
            log.started = true;
            log.write_line("INFO", util::format("Tonvera 0.2.5 ({}) started, process {}",
                                                build::BUILD_COMMIT, platform::process_id()));
        }
        log.write_line(level, message);
    } catch (...) {
        // Logging never stops the caller.
    }
}

std::optional<std::string> read_tail(std::size_t limit) {
    try {
        std::filesystem::path dir;
        {
            LogFile& log = the_log();
            const std::lock_guard lock(log.mutex);
            if (!log.initialised) return std::nullopt;
            dir = log.dir;
        }
        // Only as much of each file as the tail can take: a log grown by another program, or
        // a device put in its place, costs no more than the limit.
        std::string text = util::to_utf8_lossy(read_end(dir / PREVIOUS_LOG_NAME, limit) +
                                               read_end(dir / LOG_NAME, limit));
        if (text.size() <= limit) return text;
        // Start on a whole line where the range holds a line break.
        std::size_t start = util::ceil_char_boundary(text, text.size() - limit);
        if (const std::size_t newline = text.find('\n', start); newline != std::string::npos) {
            start = newline + 1;
        }
        return text.substr(start);
    } catch (...) {
        return std::nullopt;
    }
}

void open_log_folder() {
    try {
        std::optional<std::filesystem::path> dir;
        {
            LogFile& log = the_log();
            const std::lock_guard lock(log.mutex);
            if (log.initialised) dir = log.dir;
        }
        if (!dir) dir = log_dir();
        if (!dir) return;
        platform::create_private_directories(*dir);  // the opener reports a missing folder
        if (auto opened = platform::open_folder(*dir); !opened) {
            log("WARN",
                util::format("Couldn't open {}: {}", platform::path_to_utf8(*dir), opened.error()));
        }
    } catch (...) {
    }
}

namespace detail {

std::string format_line(std::chrono::system_clock::time_point now, std::string_view level,
                        std::string_view message) {
    using namespace std::chrono;
    const auto since_epoch =
        std::max(duration_cast<milliseconds>(now.time_since_epoch()), milliseconds::zero());
    const auto day = floor<days>(since_epoch);
    const year_month_day date{sys_days{day}};
    const hh_mm_ss time{since_epoch - day};
    char stamp[40];
    std::snprintf(
        stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    std::string line = stamp;
    line += ' ';
    line += level;
    if (level.size() < 5) line.append(5 - level.size(), ' ');
    line += ' ';
    append_escaped(line, message);
    line += '\n';
    return line;
}

void append_escaped(std::string& line, std::string_view message) {
    static constexpr char HEX[] = "0123456789abcdef";
    const auto escape_code_point = [&](char32_t c) {
        line += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) line += HEX[(c >> shift) & 0xF];
    };
    while (!message.empty()) {
        const std::size_t valid = util::utf8_valid_up_to(message);
        std::string_view text = message.substr(0, valid);
        while (!text.empty()) {
            const auto lead = static_cast<unsigned char>(text.front());
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
            for (std::size_t i = 1; i < length; ++i) {
                c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
            }
            if (c == '\n') {
                line += "\\n";
            } else if (c == '\r') {
                line += "\\r";
            } else if (c == '\t') {
                line += "\\t";
            } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
                escape_code_point(c);
            } else {
                line.append(text.substr(0, length));
            }
            text.remove_prefix(length);
        }
        message.remove_prefix(valid);
        if (!message.empty()) {
            // A byte that is not UTF-8 (a Linux file name may hold any): shown, not passed on.
            const auto byte = static_cast<unsigned char>(message.front());
            line += "\\x";
            line += HEX[byte >> 4];
            line += HEX[byte & 0xF];
            message.remove_prefix(1);
        }
    }
}

void reset_for_tests() {
    LogFile& log = the_log();
    const std::lock_guard lock(log.mutex);
    log.initialised = false;
    log.dir.clear();
    log.file.reset();
    log.size = 0;
    log.started = false;
    log.disabled = false;
}

}  // namespace detail

}  // namespace logfile

}  // namespace tonvera
