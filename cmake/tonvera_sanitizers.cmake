# TONVERA_SANITIZE: "" (none), "address" (AddressSanitizer + UndefinedBehaviorSanitizer)
# or "thread" (ThreadSanitizer). Applied to every target of the tree, the module included,
# so the test host and the module it loads share one runtime.
set(TONVERA_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
set_property(CACHE TONVERA_SANITIZE PROPERTY STRINGS "" address thread)

if(TONVERA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Clang links its runtime statically into executables only and leaves a shared object's
    # calls into it undefined, which the module's -z defs refuses. Its shared runtime, as GCC
    # uses by default, is named by the module and shared with the executable that loads it.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                    OUTPUT_VARIABLE _asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(_asan_runtime_dir "${_asan_runtime}" DIRECTORY)
    add_link_options(-shared-libsan "LINKER:-rpath,${_asan_runtime_dir}")
  endif()
  add_compile_definitions(TONVERA_SANITIZE_ADDRESS=1)
elseif(TONVERA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(TONVERA_SANITIZE_THREAD=1)
elseif(NOT TONVERA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TONVERA_SANITIZE must be empty, address or thread")
endif()

# TONVERA_STRICT_CHECKS: a failed TONVERA_CHECK (util/check.hpp) stops the process at the
# failing line. On in sanitizer builds and the Windows test build; a build for users keeps it
# off, so that a host's misuse is logged and never crashes the host.
if(TONVERA_SANITIZE STREQUAL "")
  set(_strict_default OFF)
else()
  set(_strict_default ON)
endif()
option(TONVERA_STRICT_CHECKS "Failed checks abort the process" ${_strict_default})
if(TONVERA_STRICT_CHECKS)
  add_compile_definitions(TONVERA_STRICT_CHECKS=1)
endif()
