# What the Windows build (cmake/toolchain-mingw64.cmake) has so far. Modules reach it one by
# one, as their Windows forms are written; until then their sources and tests stay out of
# it, and so do the tests that rest on POSIX-only seams. The Linux build takes everything.

# Source folders and files (from the repository root) that build for Windows, with
# everything below them.
set(TONVERA_WINDOWS_SOURCES
  util
  protocol
  platform/windows
  plugin/capture
  plugin/framer
  plugin/lib
  plugin/logfile
  plugin/output
  plugin/resample
  bench/capture_ring.cpp
  bench/framer.cpp
  bench/resample.cpp)

# Test folders that build for Windows. tests/platform holds the tests of the Linux forms
# (XDG folders, POSIX file modes, /dev/full, pthread thread names, a stand-in xdg-open);
# tests/platform/windows those of the Windows forms, sharing portable_file_test.cpp.
set(TONVERA_WINDOWS_TEST_FOLDERS
  tests/support
  tests/fakes/certs
  tests/util
  tests/protocol
  tests/platform/windows
  tests/plugin/capture
  tests/plugin/framer
  tests/plugin/lib
  tests/plugin/logfile
  tests/plugin/output
  tests/plugin/resample)

# Test programs of those folders left out of the Windows build, and why.
set(TONVERA_WINDOWS_LEFT_OUT_TESTS
  # The plug-in object needs the format layer, which has no Windows form yet.
  plugin_lib_test)

# Single test cases left out of the Windows build (a GoogleTest filter per program), and why.
# logfile_test: opening the folder through a stand-in xdg-open found on PATH.
set(TONVERA_WINDOWS_LEFT_OUT_CASES_logfile_test "LogTest.OpenLogFolder*")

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
