# TONVERA_FUZZERS: the libFuzzer targets in fuzz/ (not part of the test run). They need clang
# 16 or newer: libstdc++ 12 offers std::expected only to compilers with conditionally
# trivial special members, which clang 14 lacks. Configure a build of its own, e.g.
#   cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
#         -DTONVERA_FUZZERS=ON -DTONVERA_SANITIZE=address -DTONVERA_TESTS=OFF -DTONVERA_BENCHMARKS=OFF
if(NOT TONVERA_FUZZERS)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "TONVERA_FUZZERS needs clang 16 or newer (-DCMAKE_CXX_COMPILER=clang++-16)")
endif()
# Coverage instrumentation for every library the fuzzers reach; fuzz/ links the driver.
add_compile_options(-fsanitize=fuzzer-no-link)
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  # Clang 16 to 18 implement what libstdc++'s <expected> needs but do not announce it.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>
                      $<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined>)
endif()
# asio 1.22 looks for clang's coroutine support only in libc++'s experimental header;
# libstdc++'s <coroutine>, which asio then uses, serves clang as well.
add_compile_definitions(ASIO_HAS_CO_AWAIT=1)
