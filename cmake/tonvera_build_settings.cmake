# Build settings. The defaults are the production values; a test build points them at
# 127.0.0.1 (for example -DAPI_BASE_URL=http://127.0.0.1:47801).

set(BUILD_COMMIT "" CACHE STRING
  "40-character lower-case commit id; empty: the checkout's HEAD, read at every build")
set(API_BASE_URL "https://api.tonvera.io" CACHE STRING "Account service base URL")
set(LATEST_URL "https://downloads.tonvera.io/latest.json" CACHE STRING "Release manifest URL")
set(DOWNLOAD_HOST "downloads.tonvera.io" CACHE STRING
  "Host of the fallback installer download (https)")
if(WIN32)
  set(_tonvera_platform "windows")
else()
  set(_tonvera_platform "linux")
endif()
set(UPDATE_PLATFORM "${_tonvera_platform}" CACHE STRING "Platform key read from the release manifest")

include(${CMAKE_CURRENT_LIST_DIR}/tonvera_service_urls.cmake)

if(NOT BUILD_COMMIT STREQUAL "" AND NOT BUILD_COMMIT MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "BUILD_COMMIT must be lower-case hexadecimal")
endif()
if(NOT BUILD_COMMIT STREQUAL "")
  string(LENGTH "${BUILD_COMMIT}" _len)
  if(NOT _len EQUAL 40)
    message(FATAL_ERROR "BUILD_COMMIT must be 40 characters long")
  endif()
endif()

set(TONVERA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.hpp.in
               ${TONVERA_GENERATED_DIR}/tonvera/build_config.hpp @ONLY)

# The commit id lives in a source of its own, regenerated on every build (and rewritten only
# when it changed), so a new commit recompiles one file, not the tree.
add_custom_target(tonvera_build_commit_gen
  BYPRODUCTS ${TONVERA_GENERATED_DIR}/build_commit.cpp
  COMMAND ${CMAKE_COMMAND}
          -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DOVERRIDE=${BUILD_COMMIT}
          -DOUTPUT=${TONVERA_GENERATED_DIR}/build_commit.cpp
          -P ${CMAKE_CURRENT_LIST_DIR}/write_build_commit.cmake
  COMMENT "Reading the build commit"
  VERBATIM)

add_library(tonvera_build_config STATIC ${TONVERA_GENERATED_DIR}/build_commit.cpp)
add_dependencies(tonvera_build_config tonvera_build_commit_gen)
target_include_directories(tonvera_build_config PUBLIC ${TONVERA_GENERATED_DIR})
