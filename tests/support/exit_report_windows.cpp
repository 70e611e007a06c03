// Wine ends a process in two steps: the Windows exit (static destructors, then every DLL's
// detach, the module's included), then the Linux C library's exit, which runs the teardown
// of Wine's Linux libraries (Mesa, LLVM, X11). wineserver gives the second step about half a
// second and then kills the process. On a busy machine that teardown's page faults can take
// longer, and the test runner would see a killed test although the program had finished.
//
// Every test program imports this DLL, so it is attached before anything a test loads and
// detached after it. Its detach writes the program's exit code to the file named by
// TONVERA_EXIT_REPORT: proof that the Windows exit ran to its end. scripts/windows/wine-test
// takes that code when Wine killed the process afterwards. A program that crashes or exits
// early writes nothing, and its own status stands.
#include "tests/support/exit_report.hpp"

#include <windows.h>

#include <atomic>
#include <charconv>

namespace {

std::atomic<bool> code_set{false};
std::atomic<int> exit_code{0};

void write_report() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"TONVERA_EXIT_REPORT", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    const HANDLE file =
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    // std::to_chars neither allocates nor reads the locale: safe inside the loader's teardown.
    char text[16];
    const char* end = std::to_chars(text, text + sizeof text, exit_code.load()).ptr;
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(end - text), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

extern "C" void tonvera_exit_report_set(int code) {
    exit_code.store(code);
    code_set.store(true);
}

// Imported by the program and never unloaded: its detach is the process's exit.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH && code_set.load()) write_report();
    return TRUE;
}
