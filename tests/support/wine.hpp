// Whether the test runs under Wine rather than on a real Windows (or not on Windows at all).
// Wine's Schannel, for one, checks no certificate unless it is given a CA file: the tests of
// the system's own trust store can only fail there, and skip themselves.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace tonvera::testing {

inline bool under_wine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace tonvera::testing
