// Counts heap allocations and frees made by one thread, to prove that real-time code
// allocates nothing. Linking this piece replaces the global operator new and delete of the
// test executable (and of any module it loads); only the thread that holds a live
// AllocationCounter is counted, so other threads may allocate freely meanwhile.
//
//   tonvera::testing::AllocationCounter counter;   // this thread is counted from here on
//   ...real-time work...
//   const auto allocated = counter.allocations(); // read before any gtest macro allocates
#pragma once

#include <cstddef>

namespace tonvera::testing {

class AllocationCounter {
public:
    AllocationCounter() noexcept;  // starts counting on the calling thread, from zero
    ~AllocationCounter();          // stops counting
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Counts so far; only meaningful on the thread that made the counter.
    std::size_t allocations() const noexcept;
    std::size_t deallocations() const noexcept;
    // The largest single request in bytes.
    std::size_t largest_allocation() const noexcept;
};

}  // namespace tonvera::testing
