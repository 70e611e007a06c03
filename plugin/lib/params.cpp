#include "plugin/lib/params.hpp"

#include "format/diagnostics.hpp"
#include "protocol/json/json.hpp"
#include "util/format.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace tonvera {

namespace {

// One JSON value with JSON white space around it, and nothing else.
std::optional<nlohmann::json> read_value(std::string_view text) {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<float> read_float(std::string_view text) {
    const auto value = read_value(text);
    if (!value || !value->is_number()) return std::nullopt;
    // IEEE conversion: beyond the float range the value becomes an infinity.
    return static_cast<float>(value->get<double>());
}

std::optional<bool> read_bool(std::string_view text) {
    const auto value = read_value(text);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

}  // namespace

PluginParams::PluginParams()
    : bypass("Bypass", false, BoolParam::Role::HostBypass),
      mute_output(std::make_shared<std::atomic<bool>>(DEFAULT_MUTE_OUTPUT)),
      send_level_db(std::make_shared<std::atomic<float>>(DEFAULT_SEND_LEVEL_DB)),
      ui_zoom(DEFAULT_UI_ZOOM) {}

std::vector<ParamEntry> PluginParams::param_map() { return {{"bypass", &bypass, ""}}; }

SerializedFields PluginParams::serialize_fields() const {
    SerializedFields fields;
    fields.emplace("mute-output", mute_output->load(std::memory_order_relaxed) ? "true" : "false");
    fields.emplace("send-level-db",
                   json::float_text(send_level_db->load(std::memory_order_relaxed)));
    fields.emplace("ui-zoom", json::float_text(ui_zoom.load()));
    return fields;
}

void PluginParams::deserialize_fields(const SerializedFields& fields) {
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
            format::debug(util::format("Unknown serialized field name: {} (this may not be "
                                       "accurate when using nested param structs)",
                                       key));
        }
    }
}

}  // namespace tonvera
