// An oversized length prefix must be refused before any body buffer exists. This test
// executable replaces the global allocation functions to see the largest request made while
// a frame is read.
#include "protocol/io.hpp"

#include "tests/support/memory_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> largest_request{0};

void* allocate(std::size_t size) {
    std::size_t seen = largest_request.load(std::memory_order_relaxed);
    while (size > seen && !largest_request.compare_exchange_weak(seen, size)) {
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace tonvera::protocol {
namespace {

std::size_t largest_allocation_reading(std::vector<std::uint8_t> bytes) {
    test_support::MemoryReader reader(std::move(bytes));
    asio::io_context context;
    largest_request = 0;
    asio::co_spawn(context, io::read_message(reader), asio::detached);
    context.run();
    return largest_request.load();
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
