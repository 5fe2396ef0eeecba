# CORVANE_PLATFORM names the files written for one platform: foo_linux.cpp or foo_windows.cpp,
# behind one header foo.h. Each CMakeLists picks them as foo_${CORVANE_PLATFORM}.cpp.
if(WIN32)
    set(CORVANE_PLATFORM windows)
else()
    set(CORVANE_PLATFORM linux)
endif()

# corvane_platform_files(<var> <stem>...): <var> becomes the list <stem>_${CORVANE_PLATFORM}.cpp,
# or empty when one of them isn't written yet, so that the caller leaves its target out of this
# platform's build (and says so) instead of failing the whole configure.
function(corvane_platform_files out_var)
    set(files)
    foreach(stem ${ARGN})
        set(file "${stem}_${CORVANE_PLATFORM}.cpp")
        if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
            message(STATUS "${CMAKE_CURRENT_SOURCE_DIR}: no ${file} yet; its target stays out of this build")
            set(${out_var} "" PARENT_SCOPE)
            return()
        endif()
        list(APPEND files "${file}")
    endforeach()
    set(${out_var} ${files} PARENT_SCOPE)
endfunction()
