# Third-party libraries, all from Debian 12 packages (scripts/packages-*.txt); the Windows
# build takes them from the prefix of scripts/windows/build-deps.
if(WIN32)
  # Windows 7 and later; newer functions are looked up at run time.
  add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX)
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)

pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
if(NOT WIN32)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  pkg_check_modules(GL REQUIRED IMPORTED_TARGET gl)
  # Key symbols to Unicode for typed text (libxkbcommon-dev).
  pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
  # The installed font that has a character the embedded fonts lack (libfontconfig-dev).
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
endif()

# ngtcp2 1.x as static archives of scripts/build-ngtcp2 (built on the first configure, then
# reused): Debian 12's 0.12 sends no probe for datagram-only packets and locks a connection
# up after a loss burst. Its headers are searched first (-I, ahead of every -isystem folder),
# never the 0.12 ones that a machine may still hold; the sources refuse
# any version before 1.0 as well.
if(WIN32)
  set(TONVERA_NGTCP2_TARGET win64 ${TONVERA_WIN64_DEPS})
else()
  set(TONVERA_NGTCP2_TARGET linux)
endif()
execute_process(
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-ngtcp2 ${TONVERA_NGTCP2_TARGET}
  OUTPUT_VARIABLE TONVERA_NGTCP2_OUTPUT RESULT_VARIABLE TONVERA_NGTCP2_RESULT
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT TONVERA_NGTCP2_RESULT EQUAL 0)
  message(FATAL_ERROR "scripts/build-ngtcp2 failed (${TONVERA_NGTCP2_RESULT})")
endif()
string(REGEX REPLACE "^.*\n" "" TONVERA_NGTCP2_PREFIX "${TONVERA_NGTCP2_OUTPUT}")
message(STATUS "ngtcp2: ${TONVERA_NGTCP2_PREFIX}")
add_library(tonvera_ngtcp2 INTERFACE)
target_include_directories(tonvera_ngtcp2 INTERFACE ${TONVERA_NGTCP2_PREFIX}/include)
target_compile_definitions(tonvera_ngtcp2 INTERFACE NGTCP2_STATICLIB)
# The crypto helper needs ngtcp2 and GnuTLS after it on the link line.
target_link_libraries(tonvera_ngtcp2 INTERFACE
  ${TONVERA_NGTCP2_PREFIX}/lib/libngtcp2_crypto_gnutls.a
  ${TONVERA_NGTCP2_PREFIX}/lib/libngtcp2.a PkgConfig::GNUTLS)

# asio: header-only, standalone (no Boost).
add_library(tonvera_asio INTERFACE)
target_compile_definitions(tonvera_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(tonvera_asio INTERFACE Threads::Threads)
# GCC 12 takes the frames of asio's coroutines, which asio allocates and frees through its
# own recycling allocator, for mismatched new and delete.
target_compile_options(tonvera_asio INTERFACE
  $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
if(WIN32)
  # The cross build reaches the build machine's asio through the dependency prefix.
  find_path(TONVERA_ASIO_INCLUDE_DIR asio.hpp REQUIRED)
  target_include_directories(tonvera_asio SYSTEM INTERFACE ${TONVERA_ASIO_INCLUDE_DIR})
  target_link_libraries(tonvera_asio INTERFACE ws2_32 mswsock)
endif()

# Plug-in ABI headers: only the CLAP and VST3 ("travesty") C headers of dpf-source.
set(TONVERA_DPF_SRC /usr/share/dpf/distrho/src CACHE PATH "dpf-source's distrho/src folder")
add_library(tonvera_plugin_abi INTERFACE)
target_include_directories(tonvera_plugin_abi SYSTEM INTERFACE ${TONVERA_DPF_SRC})
if(WIN32)
  # On Windows travesty's result codes are COM's HRESULTs (0x80004002 and the like):
  # enumerators beyond int that v3_result, an int32, takes by their bit pattern, which is
  # what hosts compare. Every return of such a code would warn of the wrap.
  target_compile_options(tonvera_plugin_abi INTERFACE -Wno-overflow)
endif()

if(TONVERA_TESTS)
  find_package(GTest REQUIRED)
  # The tests' tone measurements take their spectra from kissfft.
  pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)
endif()
if(TONVERA_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
