# Cross build for 64-bit Windows with mingw-w64 (posix thread model), tests run through Wine.
#
#   cmake -S . -B build/win64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DTONVERA_WIN64_DEPS=<prefix>
#
# TONVERA_WIN64_DEPS is the dependency prefix made by scripts/windows/build-deps (it may
# also come from the environment). Libraries, headers and packages are looked up only in
# the mingw sysroot and that prefix; programs only on the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TONVERA_MINGW_TRIPLE x86_64-w64-mingw32)
# The win32 thread model has no std::thread or std::mutex; the posix one has both.
set(CMAKE_C_COMPILER ${TONVERA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TONVERA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TONVERA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TONVERA_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${TONVERA_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "Archive indexer")

if(NOT TONVERA_WIN64_DEPS AND DEFINED ENV{TONVERA_WIN64_DEPS})
  set(TONVERA_WIN64_DEPS "$ENV{TONVERA_WIN64_DEPS}")
endif()
if(TONVERA_WIN64_DEPS)
  # try_compile projects read this file again without the cache: hand the prefix down.
  set(ENV{TONVERA_WIN64_DEPS} "${TONVERA_WIN64_DEPS}")
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TONVERA_WIN64_DEPS)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${TONVERA_MINGW_TRIPLE} ${TONVERA_WIN64_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the prefix's .pc files, never the build machine's.
if(TONVERA_WIN64_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${TONVERA_WIN64_DEPS}/lib/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${TONVERA_MINGW_TRIPLE}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Programs and the module carry the C and C++ runtimes and winpthread inside them, so that
# neither a host nor Wine has to find libstdc++-6.dll or libwinpthread-1.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

find_program(TONVERA_WINE wine)
if(TONVERA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TONVERA_WINE})
endif()
