// Windows test programs tell scripts/windows/wine-test how their Windows exit ended (see
// exit_report_windows.cpp).
#pragma once

#ifdef _WIN32
#ifdef TONVERA_EXIT_REPORT_BUILD
#define TONVERA_EXIT_REPORT_API __declspec(dllexport)
#else
#define TONVERA_EXIT_REPORT_API __declspec(dllimport)
#endif

// The code the program exits with: written to the report file once the process's Windows
// exit has detached every DLL.
extern "C" TONVERA_EXIT_REPORT_API void tonvera_exit_report_set(int code);
#endif
