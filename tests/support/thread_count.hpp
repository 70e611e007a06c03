// The number of threads this process has now.
#pragma once

#include <cstddef>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <filesystem>
#include <iterator>
#endif

namespace tonvera::testing {

// Counts from a system-wide thread snapshot on Windows, keeping only entries owned by this
// process; elsewhere counts the entries of /proc/self/task, one per thread.
inline std::size_t thread_count() {
#ifdef _WIN32
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    // 0 when no snapshot can be taken.
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    std::size_t count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // The snapshot lists every thread of the system, hence the owner check.
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    }
    CloseHandle(snapshot);
    return count;
#else
    // The constructor throws filesystem_error when the folder cannot be opened.
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
#endif
}

}  // namespace tonvera::testing
