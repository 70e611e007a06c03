// Small process and thread services of the operating system.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tonvera::platform {

// The operating system's id of this process.
std::uint32_t process_id();

// Fills bytes from the system's random source. The error is the system's description.
std::expected<void, std::string> random_bytes(std::span<std::uint8_t> bytes);

// The value of an environment variable in UTF-8; none when it is unset or its value is not
// valid Unicode (Windows keeps the environment in UTF-16, where an unpaired surrogate is not;
// Linux keeps bytes, which must be UTF-8).
std::optional<std::string> environment_variable(const std::string& name);

// Names the calling thread ("tonvera-stream"); names longer than the system allows are cut.
void set_thread_name(std::string_view name);

// Opens a folder in the system's file browser, or an address in the default browser, with
// the desktop's default handler, given as one argument (never through a shell) and without
// waiting for the handler. The error is the system's description. On Windows only http and
// https addresses are opened: the shell would start a program named by any other text.
std::expected<void, std::string> open_folder(const std::filesystem::path& folder);
std::expected<void, std::string> open_url(std::string_view url);

}  // namespace tonvera::platform
