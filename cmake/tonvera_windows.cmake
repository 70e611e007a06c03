# What the Windows build (cmake/toolchain-mingw64.cmake) has: everything but the tests of the
# Linux platform forms and the tests that rest on POSIX-only seams. The window tests run
# under Wine on the X server scripts/test-windows starts; they read the editor's pictures
# from its OpenGL buffers, which only Wine's software OpenGL keeps after a swap (see
# tests/host/desktop_windows.cpp): on a real Windows they need another way to read the
# screen. The Linux build takes everything.

# Source folders and files (from the repository root) that build for Windows, with
# everything below them.
set(TONVERA_WINDOWS_SOURCES
  util
  protocol
  platform/common
  platform/windows
  platform/window/common
  platform/window/windows
  format
  plugin
  bench)

# Test folders that build for Windows. tests/platform holds the tests of the Linux forms
# (XDG folders, POSIX file modes, /dev/full, pthread thread names, a stand-in xdg-open, the
# key file of the token protection); tests/platform/windows those of the Windows forms,
# sharing portable_file_test.cpp.
set(TONVERA_WINDOWS_TEST_FOLDERS
  tests/support
  tests/fakes
  tests/util
  tests/protocol
  tests/platform/windows
  tests/host
  tests/format
  tests/plugin)

# Test programs of those folders left out of the Windows build, and why.
set(TONVERA_WINDOWS_LEFT_OUT_TESTS
  # Watches the audio thread through Linux's syscall user dispatch and by standing in for the
  # C library's lock functions; nothing of the kind exists on Windows.
  module_realtime_test)

# Tests that point the user's folders elsewhere (tests/support/temp_home.hpp). On Windows the
# folders live in the registry, which every test program of the Wine prefix reads: while one
# of these runs, any other program that writes the module's log would write into its folder.
set(TONVERA_WINDOWS_SERIAL_TESTS
  module_log_test
  journey_test
  account_file_test
  plugin_lib_test)

# Single test cases left out of the Windows build (a GoogleTest filter per program), and why.
# Cases that need a real Windows skip themselves under Wine (tests/support/wine.hpp):
# ApiClientTls.TheSystemsStoreDoesNotTrustTheTestCa and
# UpdateFetchLatest.TheSystemsStoreDoesNotTrustTheTestCa, because Wine's Schannel checks no
# certificate unless it is given a CA file (the refusals under a CA file are tested).
# logfile_test and editor_frame_test: opening a folder or an address through a stand-in
# xdg-open found on PATH (platform_windows_system_test opens them through a registered
# Windows handler instead).
set(TONVERA_WINDOWS_LEFT_OUT_CASES_logfile_test "LogTest.OpenLogFolder*")
set(TONVERA_WINDOWS_LEFT_OUT_CASES_editor_frame_test "Dispatch.OnlyHttpsAddressesReachTheBrowser")
# account_file_test: another user's key and a key that cannot be made are the Linux form's
# (a key file per home folder); Windows' data protection keeps the user's key itself, so
# another user's needs a second Windows account (see token_protection_windows_test).
string(JOIN ":" TONVERA_WINDOWS_LEFT_OUT_CASES_account_file_test
  AccountFileTest.ATokenFromAnotherUsersFileReadsEmpty
  AccountFileTest.AFailedProtectionWritesNothing)

# tonvera_in_this_build(<path from the repository root> <variable>): whether the path belongs
# to this build. Always true outside the Windows build.
function(tonvera_in_this_build path out)
  set(result TRUE)
  if(WIN32)
    set(result FALSE)
    foreach(entry IN LISTS TONVERA_WINDOWS_SOURCES TONVERA_WINDOWS_TEST_FOLDERS)
      if(path STREQUAL entry OR path MATCHES "^${entry}/")
        set(result TRUE)
      endif()
    endforeach()
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
