// An oversized length prefix must be refused before any body buffer exists, and no body
// within the limit makes the decoder allocate more than the limit.
#include "protocol/io.hpp"

#include "tests/support/alloc_counter.hpp"
#include "tests/support/memory_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tonvera::protocol {
namespace {

std::size_t largest_allocation_reading(std::vector<std::uint8_t> bytes) {
    testing::MemoryReader reader(std::move(bytes));
    asio::io_context context;
    testing::AllocationCounter counter;
    asio::co_spawn(context, io::read_message(reader), asio::detached);
    context.run();
    return counter.largest_allocation();
}

TEST(ControlFramingAllocation, OversizedPrefixAllocatesNoBody) {
    std::vector<std::uint8_t> within{0x00, 0x01, 0x00, 0x00};  // 65536: allocated and read
    within.resize(4 + 65536, ' ');
    EXPECT_GE(largest_allocation_reading(within), 65536u);

    for (const std::uint32_t length : {65537u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        std::vector<std::uint8_t> over{
            static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
        over.resize(4 + 70000, ' ');
        EXPECT_LT(largest_allocation_reading(over), 4096u) << length;
    }
}

// head, then unit as often as fits, then tail: a body of at most 65536 bytes.
std::vector<std::uint8_t> full_frame(std::string head, std::string_view unit,
                                     std::string_view tail) {
    while (head.size() + unit.size() + tail.size() <= MAX_CONTROL_BODY) head += unit;
    head += tail;
    std::vector<std::uint8_t> bytes(4 + head.size());
    for (std::size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(head.size() >> (24 - 8 * i));
    std::copy(head.begin(), head.end(), bytes.begin() + 4);
    return bytes;
}

TEST(ControlFramingAllocation, NoBodyMakesTheDecoderAllocateMoreThanTheLimit) {
    const std::vector<std::uint8_t> frames[] = {
        // Thousands of members that no field takes, and thousands of repeats of a field name
        // that the selected variant ignores.
        full_frame(R"({"type":"welcome","protocol_version":1)", R"(,"x":0)", "}"),
        full_frame(R"({"type":"welcome","protocol_version":1)", R"(,"token":0)", "}"),
        // A long array in the one-member object form of a code.
        full_frame(R"({"type":"error","message":"","code":{"session_full":[0)", ",0", "]}}"),
        // Strings that end in an escape after a long plain run, as a value and as a key.
        full_frame(R"({"type":"hello","protocol_version":1,"token":")", "a", R"(\n"})"),
        full_frame(R"({"type":"hello","protocol_version":1,")", "a", R"(\n":0})"),
    };
    for (const auto& frame : frames) {
        ASSERT_GT(frame.size(), 4u + MAX_CONTROL_BODY - 8);
        EXPECT_LE(largest_allocation_reading(frame), MAX_CONTROL_BODY)
            << std::string(frame.begin() + 4, frame.begin() + 60);
    }
}

}  // namespace
}  // namespace tonvera::protocol
