#include "protocol/io.hpp"

#include "protocol/json/reader.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tonvera::protocol::io {

namespace {

enum class Variant { Hello, Welcome, Error };

constexpr std::string_view VARIANT_NAMES = "one of `hello`, `welcome`, `error`";

// A member other than "type", kept as its text until the variant is known.
struct Kept {
    std::string key;
    std::string_view text;
};

// Errors found while filling the fields point at no place in the body.
std::unexpected<json::Error> unplaced(json::Error error) {
    error.position.reset();
    return std::unexpected(std::move(error));
}

std::expected<std::uint8_t, json::Error> read_u8(std::string_view text) {
    json::Reader reader(text);
    auto value = reader.unsigned_integer(255, "u8");
    if (!value) return unplaced(value.error());
    return static_cast<std::uint8_t>(*value);
}

std::expected<std::string, json::Error> read_string(std::string_view text) {
    json::Reader reader(text);
    auto value = reader.string("a string");
    if (!value) return unplaced(value.error());
    return value;
}

// A code name, or the one-member object {"session_full":null} that names it by its key.
std::expected<ErrorCode, json::Error> read_code(std::string_view text) {
    static constexpr std::string_view expected = "a code name";
    json::Reader reader(text);
    if (!text.starts_with('{')) {
        auto name = reader.string(expected);
        if (!name) return unplaced(name.error());
        return error_code_from_name(*name);
    }
    const auto not_single = [] {
        return std::unexpected(json::Error{json::invalid_value("map", "map with a single key"), {}});
    };
    if (auto ok = reader.begin_object(expected); !ok) return unplaced(ok.error());
    auto key = reader.next_key();
    if (!key) return unplaced(key.error());
    if (!*key) return not_single();
    auto value = reader.value();
    if (!value) return unplaced(value.error());
    auto more = reader.next_key();
    if (!more) return unplaced(more.error());
    if (*more) return not_single();
    if (value->kind != json::Value::Kind::Null) {
        return std::unexpected(json::Error{json::invalid_type(value->description(), "null"), {}});
    }
    return error_code_from_name(**key);
}

std::expected<ControlMessage, json::Error> fill(Variant variant, const std::vector<Kept>& kept) {
    std::optional<std::uint8_t> version;
    std::optional<std::string> token;
    std::optional<ErrorCode> code;
    std::optional<std::string> message;

    const auto duplicate = [](std::string_view key) {
        return std::unexpected(json::Error{json::duplicate_field(key), {}});
    };
    for (const Kept& member : kept) {
        if (member.key == "protocol_version" && variant != Variant::Error) {
            if (version) return duplicate(member.key);
            auto value = read_u8(member.text);
            if (!value) return std::unexpected(value.error());
            version = *value;
        } else if (member.key == "token" && variant == Variant::Hello) {
            if (token) return duplicate(member.key);
            auto value = read_string(member.text);
            if (!value) return std::unexpected(value.error());
            token = std::move(*value);
        } else if (member.key == "code" && variant == Variant::Error) {
            if (code) return duplicate(member.key);
            auto value = read_code(member.text);
            if (!value) return std::unexpected(value.error());
            code = *value;
        } else if (member.key == "message" && variant == Variant::Error) {
            if (message) return duplicate(member.key);
            auto value = read_string(member.text);
            if (!value) return std::unexpected(value.error());
            message = std::move(*value);
        }
    }

    const auto missing = [](std::string_view key) {
        return std::unexpected(json::Error{json::missing_field(key), {}});
    };
    switch (variant) {
        case Variant::Hello:
            if (!version) return missing("protocol_version");
            if (!token) return missing("token");
            return ControlMessage{ControlMessage::Hello{*version, std::move(*token)}};
        case Variant::Welcome:
            if (!version) return missing("protocol_version");
            return ControlMessage{ControlMessage::Welcome{*version}};
        case Variant::Error:
            if (!code) return missing("code");
            if (!message) return missing("message");
            return ControlMessage{ControlMessage::Error{*code, std::move(*message)}};
    }
    return missing("type");
}

std::expected<ControlMessage, json::Error> decode_body(std::string_view body) {
    json::Reader reader(body);
    if (auto ok = reader.begin_object("a control message"); !ok) return std::unexpected(ok.error());

    // The variant is named by "type" wherever it stands; the other members wait for it.
    std::optional<Variant> variant;
    std::vector<Kept> kept;
    while (true) {
        auto key = reader.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        if (**key == "type") {
            if (variant) return std::unexpected(reader.error(json::duplicate_field("type")));
            auto name = reader.string("a message type name");
            if (!name) return std::unexpected(name.error());
            if (*name == "hello") {
                variant = Variant::Hello;
            } else if (*name == "welcome") {
                variant = Variant::Welcome;
            } else if (*name == "error") {
                variant = Variant::Error;
            } else {
                return std::unexpected(reader.error(json::unknown_variant(*name, VARIANT_NAMES)));
            }
        } else {
            auto text = reader.skip();
            if (!text) return std::unexpected(text.error());
            kept.push_back(Kept{std::move(**key), *text});
        }
    }
    if (!variant) return std::unexpected(reader.error(json::missing_field("type")));

    auto message = fill(*variant, kept);
    if (!message) return message;
    if (auto ok = reader.end(); !ok) return std::unexpected(ok.error());
    return message;
}

void append_body(std::string& out, const ControlMessage& message) {
    struct Visitor {
        std::string& out;
        void operator()(const ControlMessage::Hello& m) const {
            out += R"({"type":"hello","protocol_version":)";
            out += std::to_string(m.protocol_version);
            out += R"(,"token":)";
            json::append_string(out, m.token);
            out += '}';
        }
        void operator()(const ControlMessage::Welcome& m) const {
            out += R"({"type":"welcome","protocol_version":)";
            out += std::to_string(m.protocol_version);
            out += '}';
        }
        void operator()(const ControlMessage::Error& m) const {
            out += R"({"type":"error","code":)";
            json::append_string(out, wire_name(m.code));
            out += R"(,"message":)";
            json::append_string(out, m.message);
            out += '}';
        }
    };
    std::visit(Visitor{out}, message.value);
}

ControlError io_error(std::string text) { return ControlError{ControlError::Io{std::move(text)}}; }

// Fills the whole buffer; the stream ending first is "early eof".
asio::awaitable<std::expected<void, ControlError>> read_exact(AsyncReader& reader,
                                                              std::span<std::uint8_t> buffer) {
    while (!buffer.empty()) {
        auto read = co_await reader.read_some(buffer);
        if (!read) co_return std::unexpected(io_error(std::move(read.error())));
        if (*read == 0) co_return std::unexpected(io_error("early eof"));
        buffer = buffer.subspan(std::min(*read, buffer.size()));
    }
    co_return std::expected<void, ControlError>{};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ControlError> encode_message(const ControlMessage& message) {
    std::string body;
    append_body(body, message);
    if (body.size() > MAX_CONTROL_BODY) {
        return std::unexpected(ControlError{ControlError::BodyTooLarge{body.size()}});
    }
    const auto length = static_cast<std::uint32_t>(body.size());
    std::vector<std::uint8_t> frame(4 + body.size());
    frame[0] = static_cast<std::uint8_t>(length >> 24);
    frame[1] = static_cast<std::uint8_t>(length >> 16);
    frame[2] = static_cast<std::uint8_t>(length >> 8);
    frame[3] = static_cast<std::uint8_t>(length);
    std::copy(body.begin(), body.end(), frame.begin() + 4);
    return frame;
}

std::expected<ControlMessage, ControlError> decode_message(std::span<const std::uint8_t> body) {
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    auto message = decode_body(text);
    if (!message) return std::unexpected(ControlError{ControlError::InvalidMessage{message.error()}});
    return std::move(*message);
}

asio::awaitable<std::expected<void, ControlError>> write_message(AsyncWriter& writer,
                                                                 const ControlMessage& message) {
    auto frame = encode_message(message);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    std::span<const std::uint8_t> rest(*frame);
    while (!rest.empty()) {
        auto written = co_await writer.write_some(rest);
        if (!written) co_return std::unexpected(io_error(std::move(written.error())));
        if (*written == 0) co_return std::unexpected(io_error("write zero"));
        rest = rest.subspan(std::min(*written, rest.size()));
    }
    co_return std::expected<void, ControlError>{};
}

asio::awaitable<std::expected<ControlMessage, ControlError>> read_message(AsyncReader& reader) {
    std::array<std::uint8_t, 4> prefix{};
    if (auto ok = co_await read_exact(reader, prefix); !ok) co_return std::unexpected(ok.error());
    const std::uint32_t length = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                                 (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
    if (length > MAX_CONTROL_BODY) {
        co_return std::unexpected(ControlError{ControlError::BodyTooLarge{length}});
    }
    // The buffer lives only in this scope: it is released as soon as the body is decoded.
    std::vector<std::uint8_t> body(length);
    if (auto ok = co_await read_exact(reader, body); !ok) co_return std::unexpected(ok.error());
    co_return decode_message(body);
}

}  // namespace tonvera::protocol::io
