# What the Windows build (cmake/toolchain-mingw64.cmake) has so far. Modules reach it one by
# one, as their Windows forms are written; until then their sources and tests stay out of
# it, and so do the tests that rest on POSIX-only seams. The Linux build takes everything.

# Folders (from the repository root) that build for Windows, with everything below them.
# A test folder tests/<folder> follows the module it mirrors.
set(TONVERA_WINDOWS_FOLDERS
  util
  protocol
  platform
  plugin/capture
  plugin/lib
  plugin/logfile
  plugin/output
  bench/capture_ring.cpp
  tests/support
  tests/fakes/certs)

# Test programs left out of the Windows build, and why.
set(TONVERA_WINDOWS_LEFT_OUT_TESTS
  # XDG folders and POSIX file modes; the Windows forms are tested by platform_windows_test.
  platform_test
  # pthread thread names and a stand-in xdg-open; see platform_windows_system_test.
  platform_threaded_test)

# Single test cases left out of the Windows build (a GoogleTest filter per program), and why.
# logfile_test: opening the folder through a stand-in xdg-open found on PATH.
set(TONVERA_WINDOWS_LEFT_OUT_CASES_logfile_test "LogTest.OpenLogFolder*")

# tonvera_in_this_build(<path from the repository root> <variable>): whether the path belongs
# to this build. Always true outside the Windows build.
function(tonvera_in_this_build path out)
  set(result TRUE)
  if(WIN32)
    set(result FALSE)
    string(REGEX REPLACE "^tests/" "" mirrored "${path}")
    foreach(folder IN LISTS TONVERA_WINDOWS_FOLDERS)
      foreach(candidate IN ITEMS "${path}" "${mirrored}")
        if(candidate STREQUAL folder OR candidate MATCHES "^${folder}/")
          set(result TRUE)
        endif()
      endforeach()
    endforeach()
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
