// The host's saved state under both standards: one JSON record
//   {"version":"0.2.5","params":{"bypass":false},"fields":{"mute-output":"true",...}}
// with the plug-in version that wrote it, the host parameters by id, and the plug-in's
// serialized fields (key -> JSON text). Hosts move it through stream objects that may
// take or give only a few bytes per call.
#pragma once

#include "format/params.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tonvera::format {

// Ours are a few hundred bytes; a stream that gives more is not one of ours.
inline constexpr std::size_t MAX_STATE_BYTES = 1 << 20;

std::string encode_state(std::span<const ParamEntry> params, const SerializedFields& fields);

// Applies every part of the record that reads: each known parameter with a boolean value,
// and the string-valued entries of "fields" (through FormatParams::deserialize_fields), in
// the order they stand. A text that is not one JSON object changes nothing. Returns false
// when anything could not be read (a missing or repeated member or a value of the wrong
// type); what could not be read keeps its current value.
bool apply_state(std::string_view text, std::span<const ParamEntry> params,
                 FormatParams& target);

// Reads a host stream to its end. read(buffer, capacity) returns the bytes read, 0 at the
// end, or a negative value on error. None on error or beyond MAX_STATE_BYTES.
template <class Read>
    requires std::invocable<Read&, char*, std::size_t>
std::optional<std::string> read_stream(Read read) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const std::int64_t got = read(buffer, sizeof buffer);
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        const auto n = static_cast<std::size_t>(got) < sizeof buffer
                           ? static_cast<std::size_t>(got)
                           : sizeof buffer;
        if (text.size() + n > MAX_STATE_BYTES) return std::nullopt;
        text.append(buffer, n);
    }
}

// Writes all of text. write(data, size) returns the bytes taken; 0 or a negative value is a
// failure (a stream that takes nothing would otherwise be asked forever).
template <class Write>
    requires std::invocable<Write&, const char*, std::size_t>
bool write_stream(std::string_view text, Write write) {
    while (!text.empty()) {
        const std::int64_t put = write(text.data(), text.size());
        if (put <= 0 || static_cast<std::uint64_t>(put) > text.size()) return false;
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

}  // namespace tonvera::format
