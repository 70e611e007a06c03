// Stands in for the system's default handler in tests: writes its arguments, each ended by
// a zero byte, in UTF-8 to the file that TONVERA_RECORD names (through a rename, so that the
// file appears whole).
#include "platform/windows/utf16.hpp"

#include <windows.h>

#include <fstream>
#include <string>

int wmain(int argc, wchar_t** argv) {
    wchar_t target[MAX_PATH * 4] = {};
    const DWORD length = GetEnvironmentVariableW(L"TONVERA_RECORD", target, MAX_PATH * 4);
    if (length == 0 || length >= MAX_PATH * 4) return 2;
    const std::wstring record(target, length);
    const std::wstring partial = record + L".tmp";
    {
        std::ofstream out(partial.c_str(), std::ios::binary);
        for (int i = 1; i < argc; ++i) {
            out << tonvera::platform::windows::to_utf8(argv[i]) << '\0';
        }
        if (!out) return 1;
    }
    return MoveFileExW(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
