#include "format/state.hpp"

#include "format/identity.hpp"
#include "protocol/json/json.hpp"
#include "protocol/json/reader.hpp"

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
    json::Reader reader(text);
    const auto record = reader.value();
    if (!record || !reader.end() || record->kind != json::Value::Kind::Object) return false;

    bool complete = true;
    bool seen_version = false;
    bool seen_params = false;
    bool seen_fields = false;
    for (const json::Member& member : record->members) {
        const json::Value& value = member.value;
        if (member.key == "version") {
            // Any version is read: a project saved by an older or newer release keeps its
            // settings.
            complete = complete && !seen_version && value.kind == json::Value::Kind::String;
            seen_version = true;
        } else if (member.key == "params") {
            complete = complete && !seen_params && value.kind == json::Value::Kind::Object;
            seen_params = true;
            for (const json::Member& saved : value.members) {
                for (const ParamEntry& entry : params) {
                    if (entry.id != saved.key) continue;
                    if (saved.value.kind == json::Value::Kind::Bool) {
                        entry.param->set(saved.value.boolean);
                    } else {
                        complete = false;
                    }
                }
            }
        } else if (member.key == "fields") {
            complete = complete && !seen_fields && value.kind == json::Value::Kind::Object;
            seen_fields = true;
            SerializedFields fields;
            for (const json::Member& field : value.members) {
                if (field.value.kind == json::Value::Kind::String) {
                    fields.insert_or_assign(field.key, field.value.string);
                } else {
                    complete = false;
                }
            }
            target.deserialize_fields(fields);
        }
    }
    return complete && seen_version && seen_params && seen_fields;
}

}  // namespace tonvera::format
