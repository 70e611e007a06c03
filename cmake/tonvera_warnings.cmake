# Warnings for our own targets only; third-party headers come in as SYSTEM.
add_library(tonvera_warnings INTERFACE)
target_compile_options(tonvera_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference
  -Wimplicit-fallthrough -Wformat=2)
