/*
 * Maps refusal codes to and from their wire names and variant names through one table, and renders
 * control errors and control messages as one-line texts. Every lookup walks the same `CODE_NAMES`
 * table, so adding a code there serves parsing, writing and debug text alike.
 */
#include "protocol/messages.hpp"

#include "protocol/json/reader.hpp"
#include "util/format.hpp"

#include <array>

namespace tonvera {

namespace {

struct CodeName {
    ErrorCode code;
    std::string_view wire;
    std::string_view debug;
};

constexpr std::array<CodeName, 4> CODE_NAMES{{
    {ErrorCode::UnsupportedVersion, "unsupported_version", "UnsupportedVersion"},
    {ErrorCode::Unauthorized, "unauthorized", "Unauthorized"},
    {ErrorCode::SessionFull, "session_full", "SessionFull"},
    {ErrorCode::Unknown, "unknown", "Unknown"},
}};

// A code absent from the table, such as one cast from an out-of-range byte, gets the last entry's
// names, which are Unknown's.
const CodeName& names_of(ErrorCode code) {
    for (const CodeName& names : CODE_NAMES) {
        if (names.code == code) return names;
    }
    return CODE_NAMES.back();
}

}  // namespace

std::string ControlError::text() const {
    struct Visitor {
        std::string operator()(const BodyTooLarge& e) const {
            return util::format("control body is {} bytes, max {}", e.length,
                                protocol::MAX_CONTROL_BODY);
        }
        std::string operator()(const InvalidMessage& e) const {
            return "invalid control message: " + e.error.text();
        }
        std::string operator()(const Io& e) const { return e.text; }
    };
    return std::visit(Visitor{}, value);
}

namespace protocol {

ErrorCode error_code_from_name(std::string_view name) {
    for (const CodeName& names : CODE_NAMES) {
        // Exact byte comparison: "Unauthorized" or " unauthorized" yields Unknown.
        if (names.wire == name) return names.code;
    }
    return ErrorCode::Unknown;
}

std::string_view wire_name(ErrorCode code) { return names_of(code).wire; }

std::string_view debug_text(ErrorCode code) { return names_of(code).debug; }

std::string debug_text(const ControlMessage& message) {
    struct Visitor {
        std::string operator()(const ControlMessage::Hello& m) const {
            return util::format("Hello {{ protocol_version: {}, token: {} }}",
                                unsigned{m.protocol_version}, json::debug_string(m.token));
        }
        std::string operator()(const ControlMessage::Welcome& m) const {
            return util::format("Welcome {{ protocol_version: {} }}", unsigned{m.protocol_version});
        }
        std::string operator()(const ControlMessage::Error& m) const {
            return util::format("Error {{ code: {}, message: {} }}", debug_text(m.code),
                                json::debug_string(m.message));
        }
    };
    return std::visit(Visitor{}, message.value);
}

}  // namespace protocol

}  // namespace tonvera
