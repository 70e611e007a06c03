/*
 * Frames control messages as a 4-byte big-endian body length followed by a JSON object, and
 * decodes them back. Encoding writes each variant's JSON by hand and refuses a body over
 * MAX_CONTROL_BODY. Decoding scans the object once: "type" may stand anywhere, and until it is
 * known each recognised field keeps only its raw text and where it first and second appeared. fill
 * then parses only the fields the variant uses and reports the problem at the earliest member.
 * read_message and write_message loop over partial reads and writes.
 */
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

// Listed in the error for a type name outside the three.
constexpr std::string_view VARIANT_NAMES = "one of `hello`, `welcome`, `error`";

// The field names of all variants. Until the variant is known, each keeps its first value
// (as text) and where its name came again, and nothing more: whatever else a body holds,
// the decoder's memory stays within the body's own size.
enum Field : std::size_t { Version, Token, Code, Message, FIELD_COUNT };

// Indexed by Field: decode_body finds a key here and uses its offset as the slot in KeptFields.
constexpr std::array<std::string_view, FIELD_COUNT> FIELD_NAMES{"protocol_version", "token", "code",
                                                                "message"};

// Member numbers count every key of the object, "type" and unknown names included, so places kept
// by different fields compare directly.
struct Kept {
    std::optional<std::string_view> text;  // the first value
    std::size_t first = 0;                 // member numbers, in text order
    std::optional<std::size_t> repeat;     // the second member of that name
};

using KeptFields = std::array<Kept, FIELD_COUNT>;

// A field of another variant is never parsed, even when present or repeated: a welcome carrying a
// token decodes as Welcome.
bool has_field(Variant variant, Field field) {
    switch (field) {
        case Version: return variant != Variant::Error;
        case Token: return variant == Variant::Hello;
        case Code:
        case Message: return variant == Variant::Error;
        case FIELD_COUNT: break;
    }
    return false;
}

// Errors found while filling the fields point at no place in the body.
std::unexpected<json::Error> unplaced(json::Error error) {
    error.position.reset();
    return std::unexpected(std::move(error));
}

// Parses the whole kept text as an unsigned integer no larger than 255, so "256" is refused.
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

// How an error names a well-formed value, without building the value when it is an array or
// an object.
std::string describe(std::string_view text) {
    // Brackets are judged by the first character alone, so a large array or object is never built;
    // other text is parsed and described, or called "value" if that fails.
    if (text.starts_with('[')) return "sequence";
    if (text.starts_with('{')) return "map";
    json::Reader reader(text);
    auto value = reader.value();
    return value ? value->description() : "value";
}

// A code name, or the one-member object {"session_full":null} that names it by its key.
std::expected<ErrorCode, json::Error> read_code(std::string_view text) {
    static constexpr std::string_view expected = "a code name";
    json::Reader reader(text);
    // Plain form: the text must be a JSON string, mapped through error_code_from_name.
    if (!text.starts_with('{')) {
        auto name = reader.string(expected);
        if (!name) return unplaced(name.error());
        return error_code_from_name(*name);
    }
    // Covers both the empty object and one with a second key.
    const auto not_single = [] {
        return std::unexpected(
            json::Error{json::invalid_value("map", "map with a single key"), {}});
    };
    if (auto ok = reader.begin_object(expected); !ok) return unplaced(ok.error());
    auto key = reader.next_key();
    if (!key) return unplaced(key.error());
    if (!*key) return not_single();
    // skip yields the value's raw text, so only the literal null passes the check below;
    // {"session_full":1} is refused with a type error.
    auto value = reader.skip();
    if (!value) return unplaced(value.error());
    auto more = reader.next_key();
    if (!more) return unplaced(more.error());
    if (*more) return not_single();
    if (*value != "null") {
        return std::unexpected(json::Error{json::invalid_type(describe(*value), "null"), {}});
    }
    return error_code_from_name(**key);
}

std::expected<ControlMessage, json::Error> fill(Variant variant, const KeptFields& kept) {
    std::optional<std::uint8_t> version;
    std::optional<std::string> token;
    std::optional<ErrorCode> code;
    std::optional<std::string> message;

    // A field fails at its first member when that value is wrong, else at its repeat; the
    // failure at the earliest member is the first problem in the body and the one reported.
    std::optional<std::pair<std::size_t, json::Error>> failure;
    // Keeps the failure with the lowest member number: a duplicate token at member 2 wins over a
    // bad version at member 3.
    const auto fail_at = [&](std::size_t member, json::Error error) {
        if (!failure || member < failure->first) failure.emplace(member, std::move(error));
    };
    // Only the first value is parsed; a repeat is reported as a duplicate without being read, and
    // only when the first value parsed.
    const auto read = [&](Field field, auto parse, auto& out) {
        const Kept& member = kept[field];
        if (!has_field(variant, field) || !member.text) return;
        auto value = parse(*member.text);
        if (!value) return fail_at(member.first, std::move(value.error()));
        out = std::move(*value);
        if (member.repeat) {
            fail_at(*member.repeat, json::Error{json::duplicate_field(FIELD_NAMES[field]), {}});
        }
    };
    // The order of these calls does not decide which error is reported; fail_at does.
    read(Version, read_u8, version);
    read(Token, read_string, token);
    read(Code, read_code, code);
    read(Message, read_string, message);
    if (failure) return std::unexpected(std::move(failure->second));

    // Absence is checked only after every present value parsed, in each case's fixed order.
    const auto missing = [](std::string_view key) {
        return std::unexpected(json::Error{json::missing_field(key), {}});
    };
    // Built in place: moving a ControlMessage into the result makes g++ 12 warn, wrongly,
    // that the string of another variant may be read uninitialised.
    const auto made = [](auto value) {
        return std::expected<ControlMessage, json::Error>(std::in_place, std::move(value));
    };
    switch (variant) {
        case Variant::Hello:
            if (!version) return missing("protocol_version");
            if (!token) return missing("token");
            return made(ControlMessage::Hello{*version, std::move(*token)});
        case Variant::Welcome:
            if (!version) return missing("protocol_version");
            return made(ControlMessage::Welcome{*version});
        case Variant::Error:
            if (!code) return missing("code");
            if (!message) return missing("message");
            return made(ControlMessage::Error{*code, std::move(*message)});
    }
    return missing("type");
}

std::expected<ControlMessage, json::Error> decode_body(std::string_view body) {
    json::Reader reader(body);
    if (auto ok = reader.begin_object("a control message"); !ok) return std::unexpected(ok.error());

    // The variant is named by "type" wherever it stands; the other members wait for it.
    std::optional<Variant> variant;
    KeptFields kept;
    // Counts every key, "type" included, as the member numbers in Kept expect.
    for (std::size_t member = 0;; ++member) {
        auto key = reader.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        if (**key == "type") {
            // A second "type" fails at once, at the reader's current place, unlike field
            // duplicates, which fill reports without a position.
            if (variant) return std::unexpected(reader.error(json::duplicate_field("type")));
            // The type's value must be a string; a name outside the three ends decoding here.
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
            continue;
        }
        // Every non-type value is consumed, known or not, so the reader stands at the next key;
        // unknown keys are then dropped.
        auto text = reader.skip();
        if (!text) return std::unexpected(text.error());
        const auto named = std::find(FIELD_NAMES.begin(), FIELD_NAMES.end(), **key);
        if (named == FIELD_NAMES.end()) continue;
        Kept& field = kept[static_cast<std::size_t>(named - FIELD_NAMES.begin())];
        // The first value and its place are kept and a second occurrence is only noted; a third
        // adds nothing, since one duplicate already fails.
        if (!field.text) {
            field.text = *text;
            field.first = member;
        } else if (!field.repeat) {
            field.repeat = member;
        }
    }
    // Reported at the reader's place, after the whole object was scanned.
    if (!variant) return std::unexpected(reader.error(json::missing_field("type")));

    // A field error is returned before reader.end() runs, so it takes precedence over anything
    // end() would report.
    auto message = fill(*variant, kept);
    if (!message) return message;
    if (auto ok = reader.end(); !ok) return std::unexpected(ok.error());
    return message;
}

// Keys go out in a fixed order with "type" first; std::to_string on the uint8_t version gives
// decimal digits, so version 1 is written as 1.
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
    // A read may return fewer bytes than asked; the loop advances by what arrived, clamped so an
    // over-report cannot step past the span.
    while (!buffer.empty()) {
        auto read = co_await reader.read_some(buffer);
        if (!read) co_return std::unexpected(io_error(std::move(read.error())));
        // Zero bytes means the stream ended; without this check the loop would never finish.
        if (*read == 0) co_return std::unexpected(io_error("early eof"));
        buffer = buffer.subspan(std::min(*read, buffer.size()));
    }
    co_return std::expected<void, ControlError>{};
}

}  // namespace

// The body is built first so its size is known; one over MAX_CONTROL_BODY is refused before any
// frame is allocated.
std::expected<std::vector<std::uint8_t>, ControlError> encode_message(
    const ControlMessage& message) {
    std::string body;
    append_body(body, message);
    if (body.size() > MAX_CONTROL_BODY) {
        return std::unexpected(ControlError{ControlError::BodyTooLarge{body.size()}});
    }
    const auto length = static_cast<std::uint32_t>(body.size());
    std::vector<std::uint8_t> frame(4 + body.size());
    // Most significant byte first: a 300-byte body gives 00 00 01 2C.
    frame[0] = static_cast<std::uint8_t>(length >> 24);
    frame[1] = static_cast<std::uint8_t>(length >> 16);
    frame[2] = static_cast<std::uint8_t>(length >> 8);
    frame[3] = static_cast<std::uint8_t>(length);
    std::copy(body.begin(), body.end(), frame.begin() + 4);
    return frame;
}

std::expected<ControlMessage, ControlError> decode_message(std::span<const std::uint8_t> body) {
    // The bytes are viewed as text in place; any JSON error is wrapped as InvalidMessage.
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    auto message = decode_body(text);
    if (!message)
        return std::unexpected(ControlError{ControlError::InvalidMessage{message.error()}});
    return std::move(*message);
}

asio::awaitable<std::expected<void, ControlError>> write_message(AsyncWriter& writer,
                                                                 const ControlMessage& message) {
    auto frame = encode_message(message);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    std::span<const std::uint8_t> rest(*frame);
    // A partial write leaves the rest for the next turn; zero bytes written is an error, so the
    // loop cannot spin without progress.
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
    const std::uint32_t length = (std::uint32_t{prefix[0]} << 24) |
                                 (std::uint32_t{prefix[1]} << 16) |
                                 (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
    // The declared length is checked before the buffer is sized, so no prefix can cause an
    // allocation above the limit.
    if (length > MAX_CONTROL_BODY) {
        co_return std::unexpected(ControlError{ControlError::BodyTooLarge{length}});
    }
    // The buffer lives only in this scope: it is released as soon as the body is decoded.
    std::vector<std::uint8_t> body(length);
    if (auto ok = co_await read_exact(reader, body); !ok) co_return std::unexpected(ok.error());
    // The decoded message holds its own strings, so it stays valid after body is released.
    co_return decode_message(body);
}

}  // namespace tonvera::protocol::io
