// An oversized length prefix must be refused before any body buffer exists.
#include "protocol/io.hpp"

#include "tests/support/alloc_counter.hpp"
#include "tests/support/memory_stream.hpp"

#include <gtest/gtest.h>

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
        std::vector<std::uint8_t> over{static_cast<std::uint8_t>(length >> 24),
                                       static_cast<std::uint8_t>(length >> 16),
                                       static_cast<std::uint8_t>(length >> 8),
                                       static_cast<std::uint8_t>(length)};
        over.resize(4 + 70000, ' ');
        EXPECT_LT(largest_allocation_reading(over), 4096u) << length;
    }
}

}  // namespace
}  // namespace tonvera::protocol
