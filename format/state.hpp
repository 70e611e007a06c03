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
#include <vector>

namespace tonvera::format {

// Ours are a few hundred bytes; a stream that gives more is not one of ours.
inline constexpr std::size_t MAX_STATE_BYTES = 1 << 20;

std::string encode_state(std::span<const ParamEntry> params, const SerializedFields& fields);

// A saved state read whole: the values it gives to the parameter map's parameters, in the
// order they stand, and its fields.
struct StateRecord {
    struct ParamValue {
        BoolParam* param;
        bool value;
    };
    std::vector<ParamValue> params;
    SerializedFields fields;
};

// Reads a saved state without applying anything. It must be one JSON object with a
// "version" text (any release's), and may have "params", an object whose members of the
// parameter map are booleans, and "fields", an object of texts; no key may stand twice in any
// of the three objects. Other keys are ignored, at the top and in "params"; what a field's
// text says is judged only when it is applied. None when the state does not read so.
std::optional<StateRecord> read_state(std::string_view text, std::span<const ParamEntry> params);

// Reads the whole state, then applies it: each parameter value, then the fields through
// FormatParams::deserialize_fields (which skips the entries that do not read). A state that
// does not read changes nothing and gives false.
bool load_state(std::string_view text, std::span<const ParamEntry> params, FormatParams& target);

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
        const auto n = static_cast<std::size_t>(got) < sizeof buffer ? static_cast<std::size_t>(got)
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
