// Text at the edge of the Windows API: its wide functions take and give UTF-16, the rest of
// the system speaks UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tonvera::platform::windows {

// Invalid UTF-8 becomes U+FFFD.
std::wstring to_utf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view utf16);
// None when utf16 holds an unpaired surrogate.
std::optional<std::string> to_utf8_exact(std::wstring_view utf16);

// The system's description of a Win32 error code (GetLastError) or an HRESULT, in UTF-8,
// without the trailing line break; "error <code>" when the system has none.
std::string error_text(std::uint32_t code);

}  // namespace tonvera::platform::windows
