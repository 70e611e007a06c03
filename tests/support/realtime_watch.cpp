#include "tests/support/realtime_watch.hpp"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <threads.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#if !defined(__x86_64__) || !defined(PR_SET_SYSCALL_USER_DISPATCH)
#error "RealtimeWatch needs Linux 5.11 headers on x86-64"
#endif

#define TONVERA_EXPORT __attribute__((visibility("default")))

namespace {

// Plain thread-locals: the lock functions and the signal handler run them on any thread,
// and nothing may be constructed on first use there.
constinit thread_local bool window_open = false;
constinit thread_local std::size_t lock_calls = 0;
constinit thread_local const char* first_lock_call = nullptr;
constinit thread_local std::size_t system_calls = 0;
constinit thread_local long first_system_call = -1;
constinit thread_local std::size_t runtime_system_calls = 0;
constinit thread_local std::size_t allocations = 0;
constinit thread_local std::size_t deallocations = 0;
// The kernel reads this byte at every system call of a thread that dispatches: BLOCK sends
// the call to the SIGSYS handler, ALLOW lets it through.
constinit thread_local volatile char selector = SYSCALL_DISPATCH_FILTER_ALLOW;

void note_lock_call(const char* name) noexcept {
    if (!window_open) return;
    if (lock_calls++ == 0) first_lock_call = name;
}

template <class Function>
Function next_definition(std::atomic<void*>& slot, const char* name) noexcept {
    void* found = slot.load(std::memory_order_acquire);
    if (found == nullptr) {
        found = dlsym(RTLD_NEXT, name);
        slot.store(found, std::memory_order_release);
    }
    return std::bit_cast<Function>(found);
}

}  // namespace

// --- Lock calls ----------------------------------------------------------------------------

#define TONVERA_LOCK_CALL(exception_spec, name, parameters, arguments)  \
    extern "C" TONVERA_EXPORT int name parameters exception_spec {      \
        note_lock_call(#name);                                          \
        constinit static std::atomic<void*> slot{nullptr};              \
        return next_definition<decltype(&name)>(slot, #name) arguments; \
    }

TONVERA_LOCK_CALL(noexcept, pthread_mutex_lock, (pthread_mutex_t * m), (m))
TONVERA_LOCK_CALL(noexcept, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
TONVERA_LOCK_CALL(noexcept, pthread_mutex_timedlock,
                  (pthread_mutex_t* __restrict m, const timespec* __restrict t), (m, t))
TONVERA_LOCK_CALL(noexcept, pthread_mutex_clocklock,
                  (pthread_mutex_t* __restrict m, clockid_t c, const timespec* __restrict t),
                  (m, c, t))
TONVERA_LOCK_CALL(noexcept, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
TONVERA_LOCK_CALL(noexcept, pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l))
TONVERA_LOCK_CALL(noexcept, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
TONVERA_LOCK_CALL(noexcept, pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l))
TONVERA_LOCK_CALL(noexcept, pthread_rwlock_timedrdlock,
                  (pthread_rwlock_t* __restrict l, const timespec* __restrict t), (l, t))
TONVERA_LOCK_CALL(noexcept, pthread_rwlock_timedwrlock,
                  (pthread_rwlock_t* __restrict l, const timespec* __restrict t), (l, t))
TONVERA_LOCK_CALL(noexcept, pthread_rwlock_clockrdlock,
                  (pthread_rwlock_t* __restrict l, clockid_t c, const timespec* __restrict t),
                  (l, c, t))
TONVERA_LOCK_CALL(noexcept, pthread_rwlock_clockwrlock,
                  (pthread_rwlock_t* __restrict l, clockid_t c, const timespec* __restrict t),
                  (l, c, t))
TONVERA_LOCK_CALL(noexcept, pthread_spin_lock, (pthread_spinlock_t * l), (l))
TONVERA_LOCK_CALL(noexcept, pthread_spin_trylock, (pthread_spinlock_t * l), (l))
TONVERA_LOCK_CALL(, mtx_lock, (mtx_t * m), (m))
TONVERA_LOCK_CALL(, mtx_trylock, (mtx_t * m), (m))
TONVERA_LOCK_CALL(, mtx_timedlock, (mtx_t* __restrict m, const timespec* __restrict t), (m, t))

// --- System calls --------------------------------------------------------------------------

// The only code whose system calls the kernel always lets through: the handler's stand-in
// for the trapped call, and the return from the handler. The kernel judges a call by the
// address after its instruction, so the region ends past the last one.
extern "C" long tonvera_watch_syscall(long number, long a, long b, long c, long d, long e, long f);
extern "C" void tonvera_watch_sigreturn();
extern "C" const char tonvera_watch_region_start[];
extern "C" const char tonvera_watch_region_end[];

asm(R"(
    .text
    .p2align 4
    .hidden tonvera_watch_region_start
    .hidden tonvera_watch_region_end
    .hidden tonvera_watch_syscall
    .hidden tonvera_watch_sigreturn
    .type tonvera_watch_syscall, @function
    .type tonvera_watch_sigreturn, @function
tonvera_watch_region_start:
tonvera_watch_syscall:
    mov %rdi, %rax
    mov %rsi, %rdi
    mov %rdx, %rsi
    mov %rcx, %rdx
    mov %r8, %r10
    mov %r9, %r8
    mov 8(%rsp), %r9
    syscall
    ret
tonvera_watch_sigreturn:
    mov $15, %rax
    syscall
    ud2
tonvera_watch_region_end:
)");

namespace {

// SIGSYS's si_code for syscall user dispatch (SYS_USER_DISPATCH of the kernel's siginfo
// header, which cannot be included beside <signal.h>).
constexpr int USER_DISPATCH_CODE = 2;

// The executable code of the sanitizer runtime loaded with the process, if any: its own
// bookkeeping (shadow memory, the locks of its synchronisation records) makes system calls
// of its own that say nothing about the code it watches. Found once, read by the handler.
struct CodeRange {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
};
constexpr std::size_t MAX_RUNTIME_RANGES = 8;
CodeRange runtime_code[MAX_RUNTIME_RANGES];
std::size_t runtime_ranges = 0;

int note_runtime_code(dl_phdr_info* info, std::size_t, void*) {
    const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    const bool runtime = name.find("/libtsan.so") != std::string_view::npos ||
                         name.find("/libasan.so") != std::string_view::npos ||
                         name.find("/libubsan.so") != std::string_view::npos;
    if (!runtime) return 0;
    for (int i = 0; i < info->dlpi_phnum && runtime_ranges < MAX_RUNTIME_RANGES; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        runtime_code[runtime_ranges++] = {start, start + segment.p_memsz};
    }
    return 0;
}

bool in_runtime_code(std::uintptr_t address) noexcept {
    for (std::size_t i = 0; i < runtime_ranges; ++i) {
        if (address >= runtime_code[i].start && address < runtime_code[i].end) return true;
    }
    return false;
}

// No sanitizer code here: under ThreadSanitizer its bookkeeping would make system calls
// while the thread still dispatches them to this handler.
__attribute__((no_sanitize("address", "thread", "undefined"))) void on_system_call(int,
                                                                                   siginfo_t* info,
                                                                                   void* context) {
    if (info->si_code != USER_DISPATCH_CODE) return;
    greg_t* registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    if (in_runtime_code(static_cast<std::uintptr_t>(registers[REG_RIP]))) {
        ++runtime_system_calls;
    } else if (system_calls++ == 0) {
        first_system_call = info->si_syscall;
    }
    registers[REG_RAX] = tonvera_watch_syscall(
        info->si_syscall, registers[REG_RDI], registers[REG_RSI], registers[REG_RDX],
        registers[REG_R10], registers[REG_R8], registers[REG_R9]);
}

// The kernel's form of rt_sigaction's argument on x86-64.
struct KernelSigaction {
    void (*handler)(int, siginfo_t*, void*);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
};
constexpr unsigned long SA_RESTORER_FLAG = 0x04000000;

// Straight to the kernel rather than through sigaction(): the return from the handler must
// lie in the region that dispatch lets through, and a sanitizer's sigaction would wrap the
// handler in code of its own.
int install_handler() {
    dl_iterate_phdr(&note_runtime_code, nullptr);
    KernelSigaction action{&on_system_call, SA_SIGINFO | SA_RESTORER_FLAG, &tonvera_watch_sigreturn,
                           0};
    if (syscall(SYS_rt_sigaction, SIGSYS, &action, nullptr, sizeof action.mask) != 0) {
        return errno;
    }
    return 0;
}

}  // namespace

namespace tonvera::testing {

RealtimeWatch::RealtimeWatch() {
    lock_calls = system_calls = runtime_system_calls = allocations = deallocations = 0;
    first_lock_call = nullptr;
    first_system_call = -1;
    static const int installed = install_handler();
    if (installed != 0) {
        error_ = std::string("SIGSYS handler: ") + std::strerror(installed);
        return;
    }
    selector = SYSCALL_DISPATCH_FILTER_ALLOW;
    const auto start = reinterpret_cast<unsigned long>(tonvera_watch_region_start);
    const auto length = reinterpret_cast<unsigned long>(tonvera_watch_region_end) - start;
    if (prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_ON, start, length,
              const_cast<char*>(&selector)) != 0) {
        error_ = std::string("syscall user dispatch: ") + std::strerror(errno);
        return;
    }
    dispatching_ = true;
}

RealtimeWatch::~RealtimeWatch() {
    close();
    // The selector is a thread-local that goes with the thread; the kernel must stop
    // reading it first.
    if (dispatching_) prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_OFF, 0, 0, 0);
}

void RealtimeWatch::open() noexcept {
    if (window_open) return;
    window_.emplace();
    window_open = true;
    if (dispatching_) selector = SYSCALL_DISPATCH_FILTER_BLOCK;
}

void RealtimeWatch::close() noexcept {
    if (!window_open) return;
    selector = SYSCALL_DISPATCH_FILTER_ALLOW;
    window_open = false;
    allocations += window_->allocations();
    deallocations += window_->deallocations();
    window_.reset();
}

RealtimeWatch::Counts RealtimeWatch::counts() const noexcept {
    Counts counts;
    counts.allocations = allocations;
    counts.deallocations = deallocations;
    counts.lock_calls = lock_calls;
    counts.first_lock_call = first_lock_call;
    counts.system_calls = system_calls;
    counts.first_system_call = first_system_call;
    counts.runtime_system_calls = runtime_system_calls;
    return counts;
}

}  // namespace tonvera::testing
