// The control stream's framing: a 4-byte big-endian body length, then the JSON body of one
// message. Both directions use it; frames follow each other with nothing in between.
#pragma once

#include "protocol/messages.hpp"
#include "protocol/stream.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace tonvera::protocol::io {

// The whole frame of one message in one buffer of exactly 4 + body bytes, or BodyTooLarge
// when the body is over MAX_CONTROL_BODY.
std::expected<std::vector<std::uint8_t>, ControlError> encode_message(
    const ControlMessage& message);

// One frame body. Every failure is InvalidMessage.
std::expected<ControlMessage, ControlError> decode_message(std::span<const std::uint8_t> body);

// Writes the whole frame, continuing after partial writes. Nothing is written when the body
// is too large.
asio::awaitable<std::expected<void, ControlError>> write_message(AsyncWriter& writer,
                                                                 const ControlMessage& message);

// Reads exactly one frame. A length over MAX_CONTROL_BODY is refused before any body byte is
// read or any buffer allocated; nothing after the frame is read.
asio::awaitable<std::expected<ControlMessage, ControlError>> read_message(AsyncReader& reader);

}  // namespace tonvera::protocol::io
