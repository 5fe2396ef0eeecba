# RNNoise 0.2 from its upstream sources with its default model. The model's C source
# (rnnoise_data.c/.h) is written at build time from the weight list in Debian's librnnoise by
# tools/rnnoise_model/rnnoise_model_export.c, which runs on the build machine: a target of its own in
# a native build, a direct host-compiler call in a cross build.

# corvane_rnnoise_model_sources(<out_var>): sets <out_var> to the folder that holds the two files.
function(corvane_rnnoise_model_sources out_var)
    set(dir "${CMAKE_BINARY_DIR}/rnnoise_model")
    set(source "${PROJECT_SOURCE_DIR}/tools/rnnoise_model/rnnoise_model_export.c")
    set(debian_rnnoise "${deps_libdir}/librnnoise.a")
    if(CMAKE_CROSSCOMPILING)
        find_program(CORVANE_HOST_CC NAMES cc gcc REQUIRED)
        set(exporter "${dir}/rnnoise_model_export")
        add_custom_command(OUTPUT "${exporter}"
            COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
            COMMAND ${CORVANE_HOST_CC} -std=c11 -O2 "${source}" "${debian_rnnoise}" -lm -o "${exporter}"
            DEPENDS "${source}" "${debian_rnnoise}"
            COMMENT "Building the RNNoise model exporter for the build machine"
            VERBATIM)
        set(exporter_dependency "${exporter}")
    else()
        if(NOT TARGET rnnoise_model_export)
            add_executable(rnnoise_model_export "${source}")
            target_link_libraries(rnnoise_model_export PRIVATE rnnoise)
            target_compile_options(rnnoise_model_export PRIVATE -Wall -Wextra -Wconversion)
        endif()
        set(exporter "$<TARGET_FILE:rnnoise_model_export>")
        set(exporter_dependency rnnoise_model_export)
    endif()
    add_custom_command(OUTPUT "${dir}/rnnoise_data.c" "${dir}/rnnoise_data.h"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
        COMMAND "${exporter}" "${dir}"
        DEPENDS ${exporter_dependency}
        COMMENT "Writing RNNoise's model as C source"
        VERBATIM)
    set(${out_var} "${dir}" PARENT_SCOPE)
endfunction()

# corvane_rnnoise_library(<target> <rnnoise source tree>): a static RNNoise built from the upstream
# sources with that model.
function(corvane_rnnoise_library target tree)
    corvane_rnnoise_model_sources(model_dir)
    add_library(${target} STATIC
        "${tree}/src/denoise.c"
        "${tree}/src/rnn.c"
        "${tree}/src/pitch.c"
        "${tree}/src/kiss_fft.c"
        "${tree}/src/celt_lpc.c"
        "${tree}/src/nnet.c"
        "${tree}/src/nnet_default.c"
        "${tree}/src/parse_lpcnet_weights.c"
        "${tree}/src/rnnoise_tables.c"
        "${model_dir}/rnnoise_data.c")
    target_include_directories(${target} SYSTEM PUBLIC "${tree}/include")
    target_include_directories(${target} PRIVATE "${tree}/src" "${model_dir}")
    target_compile_definitions(${target} PRIVATE RNNOISE_BUILD)
    target_compile_options(${target} PRIVATE -w)
endfunction()
