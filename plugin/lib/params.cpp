/*
 * Gives the settings their defaults, writes the three settings that are not host parameters as
 * JSON texts for the saved state, and reads them back. Reading goes entry by entry: an entry that
 * parses is stored, and unknown names are only counted and reported.
 */
#include "plugin/lib/params.hpp"

#include "format/diagnostics.hpp"
#include "protocol/json/json.hpp"
#include "protocol/json/reader.hpp"
#include "util/format.hpp"
#include "util/unicode.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tonvera {

namespace {

// Text that is not a JSON number gives nothing, so the caller keeps its current setting.
std::optional<float> read_float(std::string_view text) {
    const auto number = json::read_number(text);
    if (!number) return std::nullopt;
    // IEEE conversion: beyond the float range the value becomes an infinity.
    return static_cast<float>(*number);
}

// Passes on json::read_bool's result; anything it rejects leaves the mute setting unchanged.
std::optional<bool> read_bool(std::string_view text) {
    const auto value = json::read_bool(text);
    if (!value) return std::nullopt;
    return *value;
}

}  // namespace

// Mute and send level live in shared atomics, so holders of the same pointers see each stored
// value.
PluginParams::PluginParams()
    : bypass("Bypass", false, BoolParam::Role::HostBypass),
      mute_output(std::make_shared<std::atomic<bool>>(DEFAULT_MUTE_OUTPUT)),
      send_level_db(std::make_shared<std::atomic<float>>(DEFAULT_SEND_LEVEL_DB)),
      ui_zoom(DEFAULT_UI_ZOOM) {}

// Only bypass is listed, so the host sees exactly one parameter.
std::vector<ParamEntry> PluginParams::param_map() { return {{"bypass", &bypass, ""}}; }

SerializedFields PluginParams::serialize_fields() const {
    SerializedFields fields;
    // Relaxed loads are enough, because each value is read on its own, with no order against other
    // memory.
    fields.emplace("mute-output", mute_output->load(std::memory_order_relaxed) ? "true" : "false");
    fields.emplace("send-level-db",
                   json::float_text(send_level_db->load(std::memory_order_relaxed)));
    fields.emplace("ui-zoom", json::float_text(ui_zoom.load()));
    return fields;
}

void PluginParams::deserialize_fields(const SerializedFields& fields) {
    std::size_t unknown = 0;
    const std::string* first_unknown = nullptr;
    for (const auto& [key, value] : fields) {
        if (key == "ui-zoom") {
            if (const auto zoom = read_float(value)) ui_zoom.store(*zoom);
        } else if (key == "mute-output") {
            if (const auto mute = read_bool(value)) {
                mute_output->store(*mute, std::memory_order_relaxed);
            }
        } else if (key == "send-level-db") {
            if (const auto level = read_float(value)) {
                send_level_db->store(*level, std::memory_order_relaxed);
            }
        } else {
            // For example, with three unknown keys, unknown ends at 3 and first_unknown points at
            // the first of them in iteration order.
            if (unknown++ == 0) first_unknown = &key;
        }
    }
    // One line per restore, however many keys a state brings: a line per key made a state
    // of many keys take seconds to load.
    if (unknown > 0) {
        // The key is cut at a character boundary within 64 bytes and escaped, which keeps the line
        // short and readable.
        const std::string_view first = *first_unknown;
        format::debug(util::format(
            "Unknown serialized field names ignored: {} (the first: {})", unknown,
            json::debug_string(first.substr(0, util::floor_char_boundary(first, 64)))));
    }
}

}  // namespace tonvera
