# Dependencies. Both builds take miniaudio, the Inter fonts and RNNoise's model from the packages
# that scripts/setup.sh unpacked from Debian unstable into .deps/root, and compile RNNoise from its
# upstream sources in .deps/upstream; the rest is per platform: Debian 12 packages on Linux
# (dependencies_linux.cmake), upstream sources built from .deps/windows for Windows
# (dependencies_windows.cmake).
set(CORVANE_DEPS_ROOT "${PROJECT_SOURCE_DIR}/.deps/root" CACHE PATH "Unpacked unstable packages")
set(deps_include "${CORVANE_DEPS_ROOT}/usr/include")
file(GLOB deps_libdir LIST_DIRECTORIES true "${CORVANE_DEPS_ROOT}/usr/lib/*-linux-gnu")
if(NOT EXISTS "${deps_include}/miniaudio.h" OR NOT deps_libdir)
    message(FATAL_ERROR "Missing ${CORVANE_DEPS_ROOT}: run scripts/setup.sh (or make setup) first.")
endif()

find_package(Threads REQUIRED)

# miniaudio: one header; the implementation is compiled once in audio/miniaudio_impl.c. The backend
# switches change the layout of ma_context, so every user sees the same definitions.
if(CORVANE_PLATFORM STREQUAL "windows")
    set(miniaudio_backends MA_ENABLE_WASAPI MA_ENABLE_JACK MA_ENABLE_NULL)
else()
    set(miniaudio_backends MA_ENABLE_PULSEAUDIO MA_ENABLE_JACK MA_ENABLE_NULL)
endif()
add_library(miniaudio_headers INTERFACE)
target_include_directories(miniaudio_headers SYSTEM INTERFACE "${deps_include}")
target_compile_definitions(miniaudio_headers INTERFACE
    MA_ENABLE_ONLY_SPECIFIC_BACKENDS ${miniaudio_backends}
    MA_NO_ENGINE MA_NO_NODE_GRAPH MA_NO_RESOURCE_MANAGER MA_NO_GENERATION)

# RNNoise 0.2 with its x86 kernels chosen at run time and the default model written from the
# weights in Debian's library (cmake/rnnoise.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/rnnoise.cmake)
corvane_rnnoise_library(rnnoise)

include(${CMAKE_CURRENT_LIST_DIR}/dependencies_${CORVANE_PLATFORM}.cmake)
