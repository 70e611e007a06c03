/*
 * Checks the length-prefixed framing of control messages. write_message and read_message run
 * against in-memory streams that move a limited number of bytes per call, and the bytes written
 * must equal what encode_message produces. Read failures pin both the error text and how many
 * bytes the reader took, so a refused frame is seen to stop where the refusal was decided. Write
 * failures cover a writer that stops taking bytes, one that fails with its own text, and a body
 * refused before any write.
 */
#include "protocol/io.hpp"

#include "tests/support/memory_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tonvera::protocol {
namespace {

using testing::MemoryReader;
using testing::MemoryWriter;
using testing::run;

// Builds a frame by hand. The length goes in as four big-endian bytes: the shifts are 24, 16, 8
// and 0, and the cast keeps the low byte, so 39 becomes 0,0,0,39. The length need not match the
// body, which lets a test declare more or fewer bytes than follow.
std::vector<std::uint8_t> frame(std::uint32_t length, std::string_view body) {
    std::vector<std::uint8_t> bytes(4 + body.size());
    for (std::size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    std::copy(body.begin(), body.end(), bytes.begin() + 4);
    return bytes;
}

std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ControlFraming, RoundTripsThroughPartialWritesAndReads) {
    const ControlMessage hello{ControlMessage::Hello{PROTOCOL_VERSION, "join-\xE2\x80\xA6"}};
    // Hello's JSON adds 48 bytes around the token, so this body is exactly 65536 bytes, the
    // largest allowed.
    const ControlMessage largest{ControlMessage::Hello{1, std::string(65536 - 48, 'x')}};
    // Chunks of 1 and 3 force both sides to loop over partial calls; 3 also splits the 4-byte
    // prefix across two calls.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, testing::UNLIMITED}) {
        MemoryWriter writer(chunk);
        ASSERT_TRUE(run(io::write_message(writer, hello)));
        ASSERT_TRUE(run(io::write_message(writer, largest)));
        // Writing in chunks must yield the same bytes as encoding both messages whole and laying
        // them end to end.
        EXPECT_EQ(writer.bytes(), concat(*io::encode_message(hello), *io::encode_message(largest)));

        MemoryReader reader(writer.bytes(), chunk);
        const auto first = run(io::read_message(reader));
        ASSERT_TRUE(first) << first.error().text();
        EXPECT_EQ(*first, hello);
        // Nothing after the frame is read.
        EXPECT_EQ(reader.consumed(), io::encode_message(hello)->size());
        // The second read starts exactly where the first stopped.
        const auto second = run(io::read_message(reader));
        ASSERT_TRUE(second) << second.error().text();
        EXPECT_EQ(*second, largest);
    }
}

TEST(ControlFraming, ReadFailures) {
    // stream_error, when set, makes the reader fail with that text once its bytes run out instead
    // of reporting end of stream; consumed is how many bytes were taken before the failure.
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::optional<std::string> stream_error;
        std::string_view text;
        std::size_t consumed;
    };
    const std::string_view welcome = R"({"type":"welcome","protocol_version":1})";
    // welcome is 39 bytes, so frame(39, its first 20) gives a 24-byte input whose body ends early.
    // frame(2, "{}x") reads only "{}" and leaves the x, hence 6 consumed.
    const Case cases[] = {
        {{}, {}, "early eof", 0},
        {{0, 0}, {}, "early eof", 2},
        {frame(39, welcome.substr(0, 20)), {}, "early eof", 24},
        {{0, 0}, "stream reset by peer", "stream reset by peer", 2},
        {frame(39, welcome.substr(0, 20)), "stream reset by peer", "stream reset by peer", 24},
        {frame(0, ""),
         {},
         "invalid control message: EOF while parsing a value at line 1 column 0",
         4},
        {frame(2, "{}x"),
         {},
         "invalid control message: missing field `type` at line 1 column 2",
         6},
        // Over the limit: refused from the prefix alone, the body left unread.
        {frame(65537, std::string(65537, ' ')), {}, "control body is 65537 bytes, max 65536", 4},
        {frame(0xFFFFFFFF, "{}"), {}, "control body is 4294967295 bytes, max 65536", 4},
    };
    for (const Case& c : cases) {
        // A chunk of 5 is larger than the prefix, so the counts of 4 show the prefix is read alone
        // and nothing beyond it is requested.
        MemoryReader reader(c.bytes, 5);
        if (c.stream_error) reader.fail_at_end(*c.stream_error);
        const auto result = run(io::read_message(reader));
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().text(), c.text);
        EXPECT_EQ(reader.consumed(), c.consumed) << c.text;
    }
}

TEST(ControlFraming, WriteFailures) {
    const ControlMessage hello{ControlMessage::Hello{1, "code"}};

    // This writer takes 4 bytes per call and nothing once 10 are in. A call that accepts zero
    // bytes is reported as "write zero", and the 10 bytes already taken stay written.
    MemoryWriter stalls(4);
    stalls.limit(10);
    auto result = run(io::write_message(stalls, hello));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "write zero");
    EXPECT_EQ(stalls.bytes().size(), 10u);

    MemoryWriter breaks(4);
    // Here the writer fails with its own text after 8 bytes, and that text is passed up unchanged.
    breaks.limit(8, "connection lost");
    result = run(io::write_message(breaks, hello));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "connection lost");

    MemoryWriter untouched;
    // 65489 plus the 48 bytes of hello is 65537, one over the limit, so the body is refused before
    // the writer sees any call.
    result = run(io::write_message(
        untouched, ControlMessage{ControlMessage::Hello{1, std::string(65489, 'a')}}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "control body is 65537 bytes, max 65536");
    EXPECT_EQ(untouched.writes(), 0u);
}

}  // namespace
}  // namespace tonvera::protocol
