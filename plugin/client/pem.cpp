/*
 * Reads PEM in two layers. LineSplitter cuts incoming chunks into lines that keep their terminator
 * and hands each whole line to Parser. Parser tracks whether a section is open, gathers its Base64
 * body with trailing blanks and line ends removed, and decodes the body with GnuTLS when the end
 * marker arrives, keeping only CERTIFICATE sections as DER. read_certificates feeds the whole text
 * at once, and read_certificates_file feeds it in 8 KiB reads. Both end with finish, which passes
 * on a last line that has no terminator and reports a section still open.
 */
#include "plugin/client/pem.hpp"

#include <gnutls/gnutls.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

namespace tonvera::client::pem {

namespace {

constexpr std::string_view BEGIN = "-----BEGIN ";

bool is_line_space(std::uint8_t b) { return b == '\n' || b == '\r' || b == ' '; }

// "[45, 45, 69]": the bytes in decimal, as the error texts show a line.
std::string byte_list(std::string_view bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += ", ";
        // Going through uint8_t keeps a byte such as 0xE9 at 233 where char is signed, instead of
        // a negative number.
        out += std::to_string(static_cast<unsigned>(static_cast<std::uint8_t>(bytes[i])));
    }
    out += ']';
    return out;
}

struct GnutlsFree {
    void operator()(unsigned char* p) const { gnutls_free(p); }
};

std::string size_error() { return "PEM section exceeds maximum allowed size of 10 MB"; }

// Takes the text line by line (each line with its terminating '\n' or '\r', if any) and
// collects the certificates.
class Parser {
public:
    std::expected<void, std::string> line(std::string_view line) {
        // A start line is checked before the section state, so a second BEGIN inside an open
        // section starts over, and begin clears the partial body.
        if (line.starts_with(BEGIN)) return begin(line);
        if (!section_) return {};
        // The marker is matched as a prefix, so the terminator and anything after it on the line
        // are ignored.
        if (line.starts_with(section_->end_marker)) return end();
        std::size_t len = line.size();
        while (len > 0 && is_line_space(static_cast<std::uint8_t>(line[len - 1]))) --len;
        // The limit counts only the kept Base64 characters, after the trimming above.
        if (body_.size() + len > MAX_SECTION_BYTES) return std::unexpected(size_error());
        body_.append(line.substr(0, len));
        return {};
    }

    std::expected<std::vector<Der>, std::string> finish() {
        if (section_) {
            return std::unexpected("missing section end marker: " +
                                   byte_list(section_->end_marker));
        }
        return std::move(certificates_);
    }

    bool in_section() const { return section_.has_value(); }
    std::size_t body_size() const { return body_.size(); }

private:
    struct Section {
        std::string kind;
        std::string end_marker;
    };

    std::expected<void, std::string> begin(std::string_view line) {
        // The start line ends in exactly five dashes, blanks and line ends aside.
        std::size_t dashes = 0;
        std::size_t kind_end = line.size();
        // For "-----BEGIN CERTIFICATE-----\r\n" the scan skips '\r' and '\n', counts 5 dashes,
        // moves kind_end to 22 and stops at 'E', so kind becomes the 11 characters from index 11.
        // Blanks between dashes are skipped as well.
        for (std::size_t i = line.size(); i-- > 0;) {
            const auto b = static_cast<std::uint8_t>(line[i]);
            if (b == '-') {
                ++dashes;
                kind_end = i;
            } else if (!is_line_space(b)) {
                break;
            }
        }
        if (dashes != 5 || kind_end < BEGIN.size()) {
            return std::unexpected("illegal section start: " + byte_list(line));
        }
        std::string kind(line.substr(BEGIN.size(), kind_end - BEGIN.size()));
        std::string end_marker = "-----END " + kind + "-----";
        section_ = Section{std::move(kind), std::move(end_marker)};
        body_.clear();
        return {};
    }

    std::expected<void, std::string> end() {
        gnutls_datum_t in{reinterpret_cast<unsigned char*>(body_.data()),
                          static_cast<unsigned>(body_.size())};
        gnutls_datum_t out{};
        const int rc = gnutls_base64_decode2(&in, &out);
        if (rc < 0) {
            return std::unexpected(std::string("base64 decode error: ") + gnutls_strerror(rc));
        }
        // Frees the GnuTLS buffer on every path after a successful decode, including for kinds
        // that are not kept.
        const std::unique_ptr<unsigned char, GnutlsFree> owned(out.data);
        // Sections of other kinds are still decoded, so bad Base64 in any section ends the
        // reading.
        if (section_->kind == "CERTIFICATE") {
            certificates_.emplace_back(out.data, out.data + out.size);
        }
        section_.reset();
        body_.clear();
        return {};
    }

    std::optional<Section> section_;
    std::string body_;
    std::vector<Der> certificates_;
};

// Cuts a stream of chunks into lines that keep their terminator ('\n' or '\r') and hands
// them to the parser. A line outside a section that cannot start one is skipped as it
// arrives, so no line is held in memory beyond the section size limit.
class LineSplitter {
public:
    explicit LineSplitter(Parser& parser) : parser_(parser) {}

    std::expected<void, std::string> feed(std::string_view chunk) {
        while (!chunk.empty()) {
            // A line split across chunks builds up in pending_ until its terminator arrives.
            // "\r\n" yields a second line of just "\n", which is ignored outside a section and
            // trimmed to nothing inside one.
            const std::size_t cut = chunk.find_first_of("\r\n");
            const std::size_t take = cut == std::string_view::npos ? chunk.size() : cut + 1;
            // While skipping, the rest of the current line is dropped as it arrives, up to its
            // terminator.
            if (!skipping_) pending_.append(chunk.substr(0, take));
            chunk.remove_prefix(take);
            if (cut == std::string_view::npos) break;
            if (auto ok = flush(); !ok) return ok;
        }
        // An unfinished line outside a section is kept only while it could still become a start
        // line. Once it has at least 11 bytes that do not begin with "-----BEGIN ", it is
        // discarded and the rest of it is skipped.
        if (!parser_.in_section() && pending_.size() >= BEGIN.size() &&
            !std::string_view(pending_).starts_with(BEGIN)) {
            skipping_ = true;
            pending_.clear();
        }
        // Inside a section, a single line with no terminator is refused once it grows past the
        // section limit plus the length of the start prefix.
        if (pending_.size() > MAX_SECTION_BYTES + BEGIN.size()) {
            return std::unexpected(size_error());
        }
        return {};
    }

    std::expected<std::vector<Der>, std::string> finish() {
        if (auto ok = flush(); !ok) return std::unexpected(ok.error());
        return parser_.finish();
    }

private:
    std::expected<void, std::string> flush() {
        // Each terminator ends a skip, so the next line is judged on its own; a skipped line
        // leaves pending_ empty, and the parser never sees it.
        skipping_ = false;
        if (pending_.empty()) return {};
        auto ok = parser_.line(pending_);
        pending_.clear();
        return ok;
    }

    Parser& parser_;
    std::string pending_;
    bool skipping_ = false;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::unique_ptr<std::FILE, FileCloser> open_for_reading(const std::filesystem::path& path) {
#ifdef _WIN32
    // On Windows, path::c_str() gives wide characters, which need _wfopen.
    return std::unique_ptr<std::FILE, FileCloser>(_wfopen(path.c_str(), L"rb"));
#else
    return std::unique_ptr<std::FILE, FileCloser>(std::fopen(path.c_str(), "rb"));
#endif
}

std::string io_error(int error) { return "I/O error: " + std::generic_category().message(error); }

}  // namespace

std::expected<std::vector<Der>, std::string> read_certificates(std::string_view text) {
    Parser parser;
    LineSplitter lines(parser);
    if (auto ok = lines.feed(text); !ok) return std::unexpected(ok.error());
    return lines.finish();
}

std::expected<std::vector<Der>, std::string> read_certificates_file(
    const std::filesystem::path& path) {
    // errno is cleared so that a stale value is not reported; EIO stands in when the open failed
    // without setting errno.
    errno = 0;
    const auto file = open_for_reading(path);
    if (!file) {
        const int error = errno != 0 ? errno : EIO;
        // Windows refuses to open a folder with "permission denied"; say what it is.
        std::error_code ignored;
        // The error_code overload keeps a failed check from throwing; such a failure counts as not
        // a folder.
        const bool folder = std::filesystem::is_directory(path, ignored);
        return std::unexpected(io_error(folder ? EISDIR : error));
    }
    Parser parser;
    LineSplitter lines(parser);
    std::array<char, 8192> buffer{};
    for (;;) {
        errno = 0;
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
        // A zero count means end of file or a read error, and ferror tells the two apart.
        if (n == 0) {
            if (std::ferror(file.get())) return std::unexpected(io_error(errno != 0 ? errno : EIO));
            break;
        }
        if (auto ok = lines.feed(std::string_view(buffer.data(), n)); !ok) {
            return std::unexpected(ok.error());
        }
    }
    // A last line with no terminator is still handed to the parser here.
    return lines.finish();
}

}  // namespace tonvera::client::pem
