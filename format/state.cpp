/*
 * Turns the host's saved state into one JSON text and back. encode_state writes the version, each
 * parameter's boolean by id and each serialized field as a string. read_state parses a text and
 * checks it against the same parameter map without changing anything. load_state applies a record
 * only after read_state has accepted all of it, so a state that does not read leaves parameters
 * and fields as they were.
 */
#include "format/state.hpp"

#include "format/identity.hpp"
#include "protocol/json/json.hpp"
#include "protocol/json/reader.hpp"

#include <string_view>
#include <unordered_set>
#include <utility>

namespace tonvera::format {

// Builds the JSON by hand in a fixed order: version, then params in the span's order, then fields
// in the map's iteration order. Keys and texts are quoted through json::append_string, while
// parameter values are written as bare true/false literals.
std::string encode_state(std::span<const ParamEntry> params, const SerializedFields& fields) {
    std::string out = "{\"version\":";
    json::append_string(out, identity::VERSION);
    out += ",\"params\":{";
    // first puts commas only between members, so an empty span or map gives {}.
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

namespace {

// The set holds views into the members' keys, so the object must outlive the call. An empty object
// gives false.
bool has_repeated_key(const json::Value& object) {
    std::unordered_set<std::string_view> keys;
    keys.reserve(object.members.size());
    for (const json::Member& member : object.members) {
        if (!keys.insert(member.key).second) return true;
    }
    return false;
}

// Linear search by id in which the first match wins; an id absent from the map gives nullptr.
const ParamEntry* find_entry(std::span<const ParamEntry> params, std::string_view id) {
    for (const ParamEntry& entry : params) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

}  // namespace

std::optional<StateRecord> read_state(std::string_view text, std::span<const ParamEntry> params) {
    json::Reader reader(text);
    auto record = reader.value();
    // A parse failure, text left after the value, a top level that is not an object and a repeated
    // top-level key are all refused before anything is collected.
    if (!record || !reader.end() || record->kind != json::Value::Kind::Object ||
        has_repeated_key(*record)) {
        return std::nullopt;
    }
    StateRecord out;
    bool has_version = false;
    for (json::Member& member : record->members) {
        json::Value& value = member.value;
        if (member.key == "version") {
            // Any release's state is read: a project saved by an older or newer one keeps
            // its settings.
            if (value.kind != json::Value::Kind::String) return std::nullopt;
            has_version = true;
        } else if (member.key == "params") {
            if (value.kind != json::Value::Kind::Object || has_repeated_key(value)) {
                return std::nullopt;
            }
            for (const json::Member& saved : value.members) {
                const ParamEntry* entry = find_entry(params, saved.key);
                if (entry == nullptr) continue;  // a parameter of another release
                if (saved.value.kind != json::Value::Kind::Bool) return std::nullopt;
                // Values are collected here, not set, so a later failure still leaves every
                // parameter untouched. Their order follows the saved text.
                out.params.push_back({entry->param, saved.value.boolean});
            }
        } else if (member.key == "fields") {
            if (value.kind != json::Value::Kind::Object) return std::nullopt;
            // A duplicate field key is caught by emplace returning false rather than by
            // has_repeated_key. Keys and texts are moved out of the parsed tree, which is not used
            // again.
            for (json::Member& field : value.members) {
                if (field.value.kind != json::Value::Kind::String ||
                    !out.fields.emplace(std::move(field.key), std::move(field.value.string))
                         .second) {
                    return std::nullopt;
                }
            }
        }
    }
    // A state without a version fails even when params and fields read; params and fields
    // themselves may be absent.
    if (!has_version) return std::nullopt;
    return out;
}

bool load_state(std::string_view text, std::span<const ParamEntry> params, FormatParams& target) {
    const auto record = read_state(text, params);
    if (!record) return false;
    // Every parameter is set before the fields are handed over.
    for (const StateRecord::ParamValue& saved : record->params) saved.param->set(saved.value);
    target.deserialize_fields(record->fields);
    return true;
}

}  // namespace tonvera::format
