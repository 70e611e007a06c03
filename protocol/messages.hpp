// The messages of the control stream: the plug-in's hello and the node's welcome or
// refusal, and the error of every framing and decoding operation.
#pragma once

#include "protocol/json/json.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tonvera {

namespace protocol {

// The version the plug-in puts into every hello.
inline constexpr std::uint8_t PROTOCOL_VERSION = 1;
// The largest body of a control frame in bytes; exactly this many is still allowed.
inline constexpr std::size_t MAX_CONTROL_BODY = 65536;

}  // namespace protocol

// Why the node refused a connection.
enum class ErrorCode : std::uint8_t {
    UnsupportedVersion = 0,
    Unauthorized = 1,
    SessionFull = 2,
    Unknown = 3,  // any other reason, and every name the plug-in does not know
};

// The variants carry no default member initialisers: those would make them look not
// default-constructible while ControlMessage is being defined, and so would the variant.
struct ControlMessage {
    struct Hello {
        std::uint8_t protocol_version;
        std::string token;  // the session's join code
        friend bool operator==(const Hello&, const Hello&) = default;
    };
    struct Welcome {
        std::uint8_t protocol_version;
        friend bool operator==(const Welcome&, const Welcome&) = default;
    };
    struct Error {
        ErrorCode code;
        std::string message;
        friend bool operator==(const Error&, const Error&) = default;
    };

    std::variant<Hello, Welcome, Error> value;
    friend bool operator==(const ControlMessage&, const ControlMessage&) = default;
};

struct ControlError {
    struct BodyTooLarge {
        std::uint64_t length;  // of the body, in bytes
    };
    struct InvalidMessage {
        json::Error error;
    };
    struct Io {
        std::string text;  // the stream's own text, "early eof" or "write zero"
    };

    std::variant<BodyTooLarge, InvalidMessage, Io> value;

    // "control body is {} bytes, max 65536", "invalid control message: {}" or the I/O text.
    std::string text() const;
};

namespace protocol {

// Exact, case-sensitive match of a wire name; every other name is ErrorCode::Unknown.
ErrorCode error_code_from_name(std::string_view name);
// "unsupported_version", "unauthorized", "session_full", "unknown".
std::string_view wire_name(ErrorCode code);

// The variant's name: UnsupportedVersion, Unauthorized, SessionFull, Unknown.
std::string_view debug_text(ErrorCode code);
// One line: `Hello { protocol_version: 1, token: "abc" }`.
std::string debug_text(const ControlMessage& message);

}  // namespace protocol

}  // namespace tonvera
