/*
 * Replaces every global operator new and delete with functions over malloc, aligned_alloc or free
 * (_aligned_malloc and _aligned_free on Windows), and counts requests, frees and the largest
 * requested size in thread-local counters while the calling thread's counting flag is set. An
 * AllocationCounter zeroes those counters and sets the flag when it is built, clears the flag when
 * destroyed, and its accessors read the counters of the thread that calls them. Throwing forms
 * turn a null block into std::bad_alloc. Nothrow forms return null instead. The plain forms pass
 * alignment 0, which takes the default-alignment path.
 */
#include "tests/support/alloc_counter.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#ifdef _WIN32
#include <malloc.h>
#endif

namespace {

// Plain thread-locals: no constructor runs on first use inside operator new.
constinit thread_local bool counting = false;
// Only requests and frees of non-null pointers made while counting is set are counted. largest
// holds the requested size before a zero size is raised to one.
constinit thread_local std::size_t allocated = 0;
constinit thread_local std::size_t freed = 0;
constinit thread_local std::size_t largest = 0;

// A request is counted before the block is obtained, so a failed request still counts.
void* allocate(std::size_t size, std::size_t alignment) noexcept {
    if (counting) {
        ++allocated;
        if (size > largest) largest = size;
    }
    // A zero-byte request becomes one byte so that a distinct, freeable block comes back. largest
    // still sees 0.
    if (size == 0) size = 1;
#ifdef _WIN32
    // No aligned_alloc; what _aligned_malloc gives must go back to _aligned_free, so every
    // block comes from it.
    return _aligned_malloc(size, std::max(alignment, alignof(std::max_align_t)));
#else
    // Alignment 0, from the plain forms, or any alignment up to max_align_t takes plain malloc.
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    // aligned_alloc wants a size that is a multiple of the alignment.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
#endif
}

void release(void* pointer) noexcept {
    // Deleting null is a no-op and is not counted, so deallocations can fall short of allocations.
    if (pointer == nullptr) return;
    if (counting) ++freed;
#ifdef _WIN32
    _aligned_free(pointer);
#else
    // Blocks from both malloc and aligned_alloc go back through std::free.
    std::free(pointer);
#endif
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    void* pointer = allocate(size, alignment);
    if (pointer == nullptr) throw std::bad_alloc();
    return pointer;
}

}  // namespace

namespace tonvera::testing {

// The counters are zeroed before the flag is set, so the counts start at zero. A second counter on
// the same thread resets them too.
AllocationCounter::AllocationCounter() noexcept {
    allocated = 0;
    freed = 0;
    largest = 0;
    counting = true;
}

AllocationCounter::~AllocationCounter() { counting = false; }

std::size_t AllocationCounter::allocations() const noexcept { return allocated; }
std::size_t AllocationCounter::deallocations() const noexcept { return freed; }
std::size_t AllocationCounter::largest_allocation() const noexcept { return largest; }

}  // namespace tonvera::testing

#ifdef _WIN32
#define TONVERA_EXPORT
#else
#define TONVERA_EXPORT __attribute__((visibility("default")))
#endif

// Alignment 0 selects the default-alignment branch of allocate.
TONVERA_EXPORT void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
TONVERA_EXPORT void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
TONVERA_EXPORT void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
TONVERA_EXPORT void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
// A failed nothrow request returns null rather than throwing, and it is still counted.
TONVERA_EXPORT void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, 0);
}
TONVERA_EXPORT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, 0);
}
TONVERA_EXPORT void* operator new(std::size_t size, std::align_val_t alignment,
                                  const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}
TONVERA_EXPORT void* operator new[](std::size_t size, std::align_val_t alignment,
                                    const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}

// Sized and aligned deletes ignore their extra arguments. Every block is freed the same way on a
// given platform.
TONVERA_EXPORT void operator delete(void* pointer) noexcept { release(pointer); }
TONVERA_EXPORT void operator delete[](void* pointer) noexcept { release(pointer); }
TONVERA_EXPORT void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
TONVERA_EXPORT void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
TONVERA_EXPORT void operator delete(void* pointer, std::align_val_t) noexcept { release(pointer); }
TONVERA_EXPORT void operator delete[](void* pointer, std::align_val_t) noexcept {
    release(pointer);
}
TONVERA_EXPORT void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept {
    release(pointer);
}
TONVERA_EXPORT void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept {
    release(pointer);
}
TONVERA_EXPORT void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    release(pointer);
}
TONVERA_EXPORT void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    release(pointer);
}
TONVERA_EXPORT void operator delete(void* pointer, std::align_val_t,
                                    const std::nothrow_t&) noexcept {
    release(pointer);
}
TONVERA_EXPORT void operator delete[](void* pointer, std::align_val_t,
                                      const std::nothrow_t&) noexcept {
    release(pointer);
}
