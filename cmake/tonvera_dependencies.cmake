# Third-party libraries, all from Debian 12 packages (scripts/packages-*.txt).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)

pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
pkg_check_modules(NGTCP2 REQUIRED IMPORTED_TARGET libngtcp2)
pkg_check_modules(NGTCP2_CRYPTO REQUIRED IMPORTED_TARGET libngtcp2_crypto_gnutls)
pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(GL REQUIRED IMPORTED_TARGET gl)
# Key symbols to Unicode for typed text (libxkbcommon-dev).
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)

# asio: header-only, standalone (no Boost).
add_library(tonvera_asio INTERFACE)
target_compile_definitions(tonvera_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(tonvera_asio INTERFACE Threads::Threads)
# GCC 12 takes the frames of asio's coroutines, which asio allocates and frees through its
# own recycling allocator, for mismatched new and delete.
target_compile_options(tonvera_asio INTERFACE
  $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)

# Plug-in ABI headers: only the CLAP and VST3 ("travesty") C headers of dpf-source.
set(TONVERA_DPF_SRC /usr/share/dpf/distrho/src CACHE PATH "dpf-source's distrho/src folder")
add_library(tonvera_plugin_abi INTERFACE)
target_include_directories(tonvera_plugin_abi SYSTEM INTERFACE ${TONVERA_DPF_SRC})

if(TONVERA_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TONVERA_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
