#include "protocol/json/json.hpp"

#include "protocol/json/reader.hpp"
#include "util/format.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

namespace tonvera::json {

std::string Error::text() const {
    // An error raised without a position, such as one made outside a reader, is its bare message.
    if (!position) return message;
    return util::format("{} at line {} column {}", message, position->line, position->column);
}

Record::Record(std::string name) : name_(std::move(name)) {}

Record& Record::string(std::string_view key, std::string& out, Presence presence) {
    // Only the address of out is kept, so the bound variable must still exist when `read` runs.
    fields_.push_back(Field{std::string(key), Kind::String, presence, &out});
    return *this;
}

Record& Record::u64(std::string_view key, std::uint64_t& out, Presence presence) {
    fields_.push_back(Field{std::string(key), Kind::U64, presence, &out});
    return *this;
}

// A raw field keeps the member's JSON text unparsed and is never required.
Record& Record::raw(std::string_view key, std::optional<std::string>& out) {
    fields_.push_back(Field{std::string(key), Kind::Raw, Presence::Optional, &out});
    return *this;
}

std::expected<void, Error> Record::read(std::string_view text) const {
    // Values are collected first and stored only once the whole text has been accepted, so
    // that a failed read leaves the caller's defaults in place.
    using Slot = std::variant<std::monostate, std::string, std::uint64_t>;
    // One slot per field, same index as `fields_`; monostate means the key has not been seen.
    std::vector<Slot> values(fields_.size());

    Reader reader(text);
    if (auto ok = reader.begin_object("struct " + name_); !ok) return ok;
    while (true) {
        auto key = reader.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        // Keys are compared exactly; if two fields share a key, only the first registered one is
        // ever filled.
        const auto field = std::find_if(fields_.begin(), fields_.end(),
                                        [&](const Field& f) { return f.key == **key; });
        if (field == fields_.end()) {
            // Members naming no field are still checked to be well-formed, then dropped.
            if (auto skipped = reader.skip(); !skipped) return std::unexpected(skipped.error());
            continue;
        }
        Slot& slot = values[static_cast<std::size_t>(field - fields_.begin())];
        // A repeated key is an error for string and u64 fields, raised before its value is read; a
        // repeated raw field is read again and the last text wins.
        if (field->kind != Kind::Raw && !std::holds_alternative<std::monostate>(slot)) {
            return std::unexpected(reader.error(duplicate_field(field->key)));
        }
        switch (field->kind) {
            case Kind::String: {
                auto value = reader.string("a string");
                if (!value) return std::unexpected(value.error());
                slot = std::move(*value);
                break;
            }
            case Kind::U64: {
                auto value =
                    reader.unsigned_integer(std::numeric_limits<std::uint64_t>::max(), "u64");
                if (!value) return std::unexpected(value.error());
                slot = *value;
                break;
            }
            case Kind::Raw: {
                auto value = reader.skip();
                if (!value) return std::unexpected(value.error());
                slot = std::string(*value);
                break;
            }
        }
    }
    // Required fields are checked after the closing brace but before `end`, so a missing field is
    // reported ahead of any trailing characters, at the position just past the object.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].presence == Presence::Required &&
            std::holds_alternative<std::monostate>(values[i])) {
            return std::unexpected(reader.error(missing_field(fields_[i].key)));
        }
    }
    if (auto ok = reader.end(); !ok) return ok;

    for (std::size_t i = 0; i < fields_.size(); ++i) {
        // Fields never seen keep whatever value the caller gave them.
        if (std::holds_alternative<std::monostate>(values[i])) continue;
        switch (fields_[i].kind) {
            case Kind::String:
                *static_cast<std::string*>(fields_[i].out) =
                    std::get<std::string>(std::move(values[i]));
                break;
            case Kind::U64:
                *static_cast<std::uint64_t*>(fields_[i].out) = std::get<std::uint64_t>(values[i]);
                break;
            case Kind::Raw:
                *static_cast<std::optional<std::string>*>(fields_[i].out) =
                    std::get<std::string>(std::move(values[i]));
                break;
        }
    }
    return {};
}

namespace {

// One value and nothing but white space after it.
template <class Read>
auto read_whole(std::string_view text, Read read) -> decltype(read(std::declval<Reader&>())) {
    // No object is begun here, so the reader's value functions read the whole text as one value.
    Reader reader(text);
    auto value = read(reader);
    if (!value) return value;
    // The value's error passes through as is; a trailing-characters error is rewrapped to the
    // caller's return type.
    if (auto ok = reader.end(); !ok) return std::unexpected(ok.error());
    return value;
}

}  // namespace

std::expected<double, Error> read_number(std::string_view text) {
    return read_whole(text, [](Reader& reader) { return reader.number("f64"); });
}

std::expected<bool, Error> read_bool(std::string_view text) {
    return read_whole(text, [](Reader& reader) { return reader.boolean("a boolean"); });
}

}  // namespace tonvera::json
