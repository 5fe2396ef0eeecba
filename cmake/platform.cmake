# CORVANE_PLATFORM names the files written for one platform: foo_linux.cpp and foo_windows.cpp,
# behind one header foo.h that each of them implements whole. Each CMakeLists picks them with
# corvane_platform_files. Code that only one platform has carries that platform in every file's name
# (status_notifier_linux.h/.cpp) and is listed where that platform's build adds it.
if(WIN32)
    set(CORVANE_PLATFORM windows)
else()
    set(CORVANE_PLATFORM linux)
endif()

# corvane_platform_files(<var> <stem>...): <var> becomes the list <stem>_${CORVANE_PLATFORM}.cpp in
# the calling folder. Every stem needs its header and both platforms' files: one missing stops the
# configure and names it, on either platform, so a rename can't leave a program or its tests out of
# one build unnoticed.
function(corvane_platform_files out_var)
    set(files)
    set(missing)
    foreach(stem ${ARGN})
        foreach(file "${stem}.h" "${stem}_linux.cpp" "${stem}_windows.cpp")
            if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
                list(APPEND missing "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
            endif()
        endforeach()
        list(APPEND files "${stem}_${CORVANE_PLATFORM}.cpp")
    endforeach()
    if(missing)
        list(JOIN missing "\n  " missing_lines)
        message(FATAL_ERROR "Platform files missing:\n  ${missing_lines}\n"
            "Each foo.h with platform code has foo_linux.cpp and foo_windows.cpp beside it.")
    endif()
    set(${out_var} ${files} PARENT_SCOPE)
endfunction()
