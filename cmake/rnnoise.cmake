# RNNoise 0.2 for both builds: compiled from its upstream sources (scripts/setup.sh unpacks them into
# .deps/upstream) with its x86 kernels chosen at run time, and its default model, whose C source the
# build writes from the weight list in Debian's librnnoise (tools/rnnoise_model/). Debian's library
# stays the source of those weights and the reference the tests hold the sources to; it runs only on
# the build machine.
include_guard(GLOBAL)

set(CORVANE_RNNOISE_SOURCE "${PROJECT_SOURCE_DIR}/.deps/upstream/rnnoise-0.2" CACHE PATH
    "RNNoise 0.2's unpacked upstream sources")
if(NOT EXISTS "${CORVANE_RNNOISE_SOURCE}/.complete")
    message(FATAL_ERROR "Missing ${CORVANE_RNNOISE_SOURCE}: run scripts/setup.sh (or make setup) first.")
endif()
set(CORVANE_DEBIAN_RNNOISE "${deps_libdir}/librnnoise.a")

# Debian's library, where the build's programs run on the build machine.
if(NOT CMAKE_CROSSCOMPILING)
    add_library(rnnoise_debian STATIC IMPORTED GLOBAL)
    set_target_properties(rnnoise_debian PROPERTIES IMPORTED_LOCATION "${CORVANE_DEBIAN_RNNOISE}")
    target_include_directories(rnnoise_debian SYSTEM INTERFACE "${deps_include}")
    target_link_libraries(rnnoise_debian INTERFACE m)
endif()

# corvane_debian_rnnoise_program(<out_var> <name> <source.c>): a C program for the build machine,
# linked with Debian's library: a target of its own in a native build, a direct host-compiler call
# in a cross build. <out_var> is set to the program's path, <out_var>_DEPENDS to what a command
# that runs it depends on.
function(corvane_debian_rnnoise_program out_var name source)
    if(CMAKE_CROSSCOMPILING)
        find_program(CORVANE_HOST_CC NAMES cc gcc REQUIRED)
        set(program "${CMAKE_CURRENT_BINARY_DIR}/${name}")
        add_custom_command(OUTPUT "${program}"
            COMMAND ${CORVANE_HOST_CC} -std=c11 -O2 -Wall -Wextra "-I${deps_include}" "${source}"
                "${CORVANE_DEBIAN_RNNOISE}" -lm -o "${program}"
            DEPENDS "${source}" "${CORVANE_DEBIAN_RNNOISE}"
            COMMENT "Building ${name} for the build machine"
            VERBATIM)
        set(${out_var}_DEPENDS "${program}" PARENT_SCOPE)
    else()
        add_executable(${name} "${source}")
        target_link_libraries(${name} PRIVATE rnnoise_debian)
        target_compile_options(${name} PRIVATE -Wall -Wextra -Wconversion)
        set(program "$<TARGET_FILE:${name}>")
        set(${out_var}_DEPENDS ${name} PARENT_SCOPE)
    endif()
    set(${out_var} "${program}" PARENT_SCOPE)
endfunction()

# corvane_rnnoise_model_sources(<out_var>): sets <out_var> to the folder that holds the model's
# rnnoise_data.c/.h.
function(corvane_rnnoise_model_sources out_var)
    set(dir "${CMAKE_BINARY_DIR}/rnnoise_model")
    corvane_debian_rnnoise_program(exporter rnnoise_model_export
        "${PROJECT_SOURCE_DIR}/tools/rnnoise_model/rnnoise_model_export.c")
    add_custom_command(OUTPUT "${dir}/rnnoise_data.c" "${dir}/rnnoise_data.h"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
        COMMAND "${exporter}" "${dir}"
        DEPENDS ${exporter_DEPENDS}
        COMMENT "Writing RNNoise's model as C source"
        VERBATIM)
    set(${out_var} "${dir}" PARENT_SCOPE)
endfunction()

# corvane_rnnoise_library(<target>): the static RNNoise every part of the program links. Its states
# run the kernels dsp/rnnoise_path.h names: on x86-64 the generic C code, SSE4.1 or AVX2, each
# kernel file compiled with its own instruction set and picked when a state is created.
function(corvane_rnnoise_library target)
    set(src "${CORVANE_RNNOISE_SOURCE}/src")
    corvane_rnnoise_model_sources(model_dir)
    set(generic_sources
        "${src}/denoise.c"
        "${src}/rnn.c"
        "${src}/pitch.c"
        "${src}/kiss_fft.c"
        "${src}/celt_lpc.c"
        "${src}/nnet.c"
        "${src}/nnet_default.c"
        "${src}/parse_lpcnet_weights.c"
        "${src}/rnnoise_tables.c"
        "${model_dir}/rnnoise_data.c")
    add_library(${target} STATIC ${generic_sources})
    target_include_directories(${target} SYSTEM PUBLIC "${CORVANE_RNNOISE_SOURCE}/include")
    target_include_directories(${target} PRIVATE "${src}" "${model_dir}")
    target_compile_definitions(${target} PRIVATE RNNOISE_BUILD)
    if(NOT WIN32)
        target_link_libraries(${target} PUBLIC m)
    endif()
    # Optimised in every build type (its arithmetic is the same at any level: no fast-math), and
    # with no fused multiply-add the compiler forms on its own, whatever flags the build adds:
    # Debian's build, for the baseline x86-64, has none, and every path must match it bit for bit.
    target_compile_options(${target} PRIVATE -w -O2 -ffp-contract=off)

    set(path_sources "${PROJECT_SOURCE_DIR}/dsp/rnnoise_path.cpp")
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
        target_sources(${target} PRIVATE "${src}/x86/x86_dnn_map.c" "${src}/x86/x86cpu.c"
            "${src}/x86/nnet_sse4_1.c" "${src}/x86/nnet_avx2.c")
        # RNNoise's run-time choice (its configure's --enable-x86-rtcd), reading the processor with
        # the compiler's cpuid.h; only the kernel files get the newer instruction sets, so nothing
        # else needs more than the baseline x86-64.
        target_compile_definitions(${target} PRIVATE RNN_ENABLE_X86_RTCD CPU_INFO_BY_C)
        set_source_files_properties("${src}/x86/nnet_sse4_1.c" PROPERTIES COMPILE_OPTIONS "-msse4.1")
        # AVX2 without FMA: RNNoise then multiplies and adds apart, as the generic code does. With
        # them fused, the sums' last bits move some of the 8-bit inputs of the integer layers to the
        # next step, and the recurrent state carries that on: the voice probability wandered by 0.03
        # from Debian's on a minute of speech. So fed, and with the rounding of those inputs made
        # the generic code's (scripts/patches/rnnoise-0.2), the AVX2 kernels compute what it does.
        set_source_files_properties("${src}/x86/nnet_avx2.c" PROPERTIES COMPILE_OPTIONS "-mavx;-mavx2")
        if(WIN32)
            # On Windows GCC can't align the stack to 32 bytes (its bug 54412), yet would spill a
            # 32-byte vector with an aligned move, which faults. None is spilled today; should one
            # be, the assembler makes every vector move an unaligned one.
            set_property(SOURCE "${src}/x86/nnet_avx2.c" APPEND PROPERTY COMPILE_OPTIONS
                "-Wa,-muse-unaligned-vector-move")
        endif()
        # RNNoise's own choice is renamed for Corvane's to build on (dsp/rnnoise_path_x86.cpp).
        set_source_files_properties("${src}/x86/x86cpu.c" PROPERTIES COMPILE_DEFINITIONS "rnn_select_arch=rnn_cpu_arch")
        list(APPEND path_sources "${PROJECT_SOURCE_DIR}/dsp/rnnoise_path_x86.cpp")
    else()
        list(APPEND path_sources "${PROJECT_SOURCE_DIR}/dsp/rnnoise_path_other.cpp")
    endif()
    # Corvane's choice of path, built with the project's warnings, inside the library.
    add_library(${target}_path OBJECT ${path_sources})
    target_include_directories(${target}_path PUBLIC "${PROJECT_SOURCE_DIR}/dsp")
    corvane_warnings(${target}_path)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_path>)
endfunction()
