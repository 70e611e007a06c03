#include "format/state.hpp"

#include "format/identity.hpp"
#include "protocol/json/json.hpp"

#include <nlohmann/json.hpp>

namespace tonvera::format {

std::string encode_state(std::span<const ParamEntry> params, const SerializedFields& fields) {
    std::string out = "{\"version\":";
    json::append_string(out, identity::VERSION);
    out += ",\"params\":{";
    bool first = true;
    for (const ParamEntry& entry : params) {
        if (!first) out += ',';
        first = false;
        json::append_string(out, entry.id);
        out += entry.param->value() ? ":true" : ":false";
    }
    out += "},\"fields\":{";
    first = true;
    for (const auto& [key, value] : fields) {
        if (!first) out += ',';
        first = false;
        json::append_string(out, key);
        out += ':';
        json::append_string(out, value);
    }
    out += "}}";
    return out;
}

bool apply_state(std::string_view text, std::span<const ParamEntry> params,
                 FormatParams& target) {
    const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
    if (!record.is_object()) return false;

    bool complete = true;
    // Any version is read: a project saved by an older or newer release keeps its settings.
    const auto version = record.find("version");
    if (version == record.end() || !version->is_string()) complete = false;

    const auto saved_params = record.find("params");
    if (saved_params != record.end() && saved_params->is_object()) {
        for (const auto& [id, value] : saved_params->items()) {
            for (const ParamEntry& entry : params) {
                if (entry.id != id) continue;
                if (value.is_boolean()) {
                    entry.param->set(value.get<bool>());
                } else {
                    complete = false;
                }
            }
        }
    } else {
        complete = false;
    }

    const auto saved_fields = record.find("fields");
    if (saved_fields != record.end() && saved_fields->is_object()) {
        SerializedFields fields;
        for (const auto& [key, value] : saved_fields->items()) {
            if (value.is_string()) {
                fields.emplace(key, value.get<std::string>());
            } else {
                complete = false;
            }
        }
        target.deserialize_fields(fields);
    } else {
        complete = false;
    }
    return complete;
}

}  // namespace tonvera::format
