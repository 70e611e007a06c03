// Watches one thread for what real-time code must not do, in windows that a test opens and
// closes around the code under watch (for a plug-in: each call into its process entry):
// - heap allocations through operator new (the allocation counter, tests/support);
// - lock calls: the pthread mutex, read-write lock and spin lock functions and the C11 mtx
//   functions. This piece defines them over the C library's own and the executable exports
//   them, so a module loaded later binds its calls to them too;
// - system calls: through the kernel's syscall user dispatch every system call the thread
//   makes while a window is open raises SIGSYS; the handler counts it and makes it in its
//   place, so the watched code runs on unchanged. Calls into the vDSO (clock_gettime and the
//   like) are not system calls and are not counted; those made by a sanitizer runtime's own
//   code (its locks and shadow memory) are counted apart.
// Linux on x86-64 only.
//
//   RealtimeWatch watch;          // on the thread to watch
//   ASSERT_EQ(watch.error(), "");
//   watch.open(); work(); watch.close();
//   const auto counts = watch.counts();
#pragma once

#include "tests/support/alloc_counter.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace tonvera::testing {

class RealtimeWatch {
public:
    struct Counts {
        std::size_t allocations = 0;
        std::size_t deallocations = 0;
        std::size_t lock_calls = 0;
        std::size_t system_calls = 0;
        long first_system_call = -1;            // its number, or -1
        const char* first_lock_call = nullptr;  // the function's name, or null
        // Made by a sanitizer runtime's own code, not counted above.
        std::size_t runtime_system_calls = 0;
    };

    // Watches the calling thread, no window open.
    RealtimeWatch();
    // On the watched thread; closes the window if one is open.
    ~RealtimeWatch();
    RealtimeWatch(const RealtimeWatch&) = delete;
    RealtimeWatch& operator=(const RealtimeWatch&) = delete;

    // Why system calls cannot be watched on this thread; empty when they are.
    const std::string& error() const { return error_; }

    // Neither allocates, locks nor makes a system call.
    void open() noexcept;
    void close() noexcept;

    // Everything counted in the windows so far; on the watched thread.
    Counts counts() const noexcept;

private:
    std::string error_;
    bool dispatching_ = false;
    std::optional<AllocationCounter> window_;
};

}  // namespace tonvera::testing
