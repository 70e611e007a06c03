/*
 * Stops one thread of this process, chosen by its name, for a given time and returns once it runs
 * again. On Windows the thread is found by its description, then suspended while the calling
 * thread sleeps, and resumed. Elsewhere the thread id comes from the comm files under
 * /proc/self/task; a real-time signal sent with tgkill runs a handler on that thread, which sleeps
 * there and posts two semaphores the caller waits on, one at the start and one at the end. The
 * duration reaches the handler through an atomic. A process-wide mutex lets only one stall run at
 * a time, since the semaphores and the duration are shared by every caller.
 */
#include "tests/support/thread_stall.hpp"

#include <mutex>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tonvera::testing {

namespace {

// One stall at a time in the whole process.
std::mutex& one_at_a_time() {
    // A function-local static, so it is built on first use.
    static std::mutex mutex;
    return mutex;
}

}  // namespace

#ifdef _WIN32

namespace {

using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// Looked up at run time, in kernel32 first and then kernelbase; null when neither exports it, and
// then no thread is ever found.
GetThreadDescriptionFunction get_thread_description() {
    for (const wchar_t* module : {L"kernel32.dll", L"kernelbase.dll"}) {
        if (HMODULE handle = GetModuleHandleW(module)) {
            if (FARPROC found = GetProcAddress(handle, "GetThreadDescription")) {
                return reinterpret_cast<GetThreadDescriptionFunction>(
                    reinterpret_cast<void (*)()>(found));
            }
        }
    }
    return nullptr;
}

// The thread of this process with that description, opened to be suspended; none if absent.
HANDLE open_thread_named(const std::wstring& wanted) {
    const GetThreadDescriptionFunction describe = get_thread_description();
    if (describe == nullptr) return nullptr;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE found = nullptr;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more && found == nullptr;
         more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        // Opened with just the rights to suspend, resume and read the description; a thread that
        // cannot be opened is skipped.
        const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_QUERY_LIMITED_INFORMATION,
                                         FALSE, entry.th32ThreadID);
        if (thread == nullptr) continue;
        PWSTR description = nullptr;
        if (SUCCEEDED(describe(thread, &description)) && description != nullptr) {
            // The match is exact. The first match ends the loop, and its handle stays open for the
            // caller to close.
            if (wanted == description) found = thread;
            LocalFree(description);
        }
        if (found == nullptr) CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return found;
}

}  // namespace

bool stall_thread(std::string_view name, std::chrono::milliseconds duration) {
    const std::lock_guard lock(one_at_a_time());
    // Each char is widened on its own, so only ASCII names compare correctly with a description.
    const HANDLE thread = open_thread_named(std::wstring(name.begin(), name.end()));
    if (thread == nullptr) return false;
    // SuspendThread returns (DWORD)-1 on failure, else the previous suspend count.
    const bool stopped = SuspendThread(thread) != static_cast<DWORD>(-1);
    if (stopped) {
        Sleep(static_cast<DWORD>(duration.count()));
        ResumeThread(thread);
    }
    CloseHandle(thread);
    return stopped;
}

#else

namespace {

// The stall runs in a signal handler on the stalled thread: it tells the caller it has
// begun, sleeps, and tells it it is over. Only async-signal-safe calls in there.
std::atomic<long long> stall_ns{0};
sem_t started;
sem_t finished;

void on_stall_signal(int) {
    // sem_post and nanosleep may set errno, which the interrupted code must find unchanged.
    const int saved_errno = errno;
    sem_post(&started);
    const long long ns = stall_ns.load();
    // For example 1500 ms is 1'500'000'000 ns, which gives {1 s, 500'000'000 ns}.
    timespec left{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    // nanosleep writes the time still left into left, so after another signal interrupts it the
    // sleep goes on with only the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    sem_post(&finished);
    errno = saved_errno;
}

int stall_signal() {
    // The lambda runs once, so both semaphores and the handler are in place before any signal is
    // sent.
    static const int signal = [] {
        sem_init(&started, 0, 0);
        sem_init(&finished, 0, 0);
        struct sigaction action {};
        action.sa_handler = on_stall_signal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART lets calls that restart resume after the handler instead of failing with
        // EINTR.
        action.sa_flags = SA_RESTART;
        sigaction(SIGRTMIN + 5, &action, nullptr);
        return SIGRTMIN + 5;
    }();
    return signal;
}

// Compares with comm, which the kernel cuts to 15 characters, so a longer name never matches. An
// error opening the folder gives no match.
std::optional<pid_t> thread_named(std::string_view name) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        // The entry's folder name is the thread id.
        if (line == name) return static_cast<pid_t>(std::stol(task.path().filename().string()));
    }
    return std::nullopt;
}

// Waits for the semaphore until now + limit; false when the limit came first.
bool wait_for(sem_t& semaphore, std::chrono::milliseconds limit) {
    timespec deadline{};
    // sem_timedwait takes an absolute CLOCK_REALTIME deadline.
    clock_gettime(CLOCK_REALTIME, &deadline);
    // Seconds and leftover milliseconds are added apart, with a carry: tv_nsec 900'000'000 and a
    // limit of 10'250 ms give ns 1'150'000'000, so tv_sec grows by 11 and tv_nsec becomes
    // 150'000'000.
    const long long ns = deadline.tv_nsec + limit.count() % 1000 * 1'000'000;
    deadline.tv_sec += static_cast<time_t>(limit.count() / 1000 + ns / 1'000'000'000);
    deadline.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    while (sem_timedwait(&semaphore, &deadline) != 0) {
        // EINTR retries against the same deadline; a timeout or any other error gives false.
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

bool stall_thread(std::string_view name, std::chrono::milliseconds duration) {
    const std::lock_guard lock(one_at_a_time());
    const int signal = stall_signal();
    const std::optional<pid_t> thread = thread_named(name);
    if (!thread) return false;
    // Stored before the signal goes out, so the handler reads this stall's duration.
    stall_ns.store(std::chrono::nanoseconds(duration).count());
    // tgkill reaches exactly that thread, where a process-directed signal could go to any thread.
    if (syscall(SYS_tgkill, getpid(), *thread, signal) != 0) return false;
    using namespace std::chrono_literals;
    return wait_for(started, 10s) && wait_for(finished, duration + 10s);
}

#endif

}  // namespace tonvera::testing
