// Reads the certificate sections of PEM text, in order. Sections of other kinds are skipped;
// the first malformed section ends the reading with an error text that names what is wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tonvera::client::pem {

// The largest section body (its Base64 text) that the reader takes.
inline constexpr std::size_t MAX_SECTION_BYTES = 10 * 1024 * 1024;

using Der = std::vector<std::uint8_t>;

// DER bytes of every CERTIFICATE section of text.
std::expected<std::vector<Der>, std::string> read_certificates(std::string_view text);

// The same for a file, read through an 8 KiB buffer; a file that cannot be opened or read
// gives "I/O error: " and the system's description.
std::expected<std::vector<Der>, std::string> read_certificates_file(
    const std::filesystem::path& path);

}  // namespace tonvera::client::pem
