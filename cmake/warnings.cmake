# Warnings and sanitizers for the project's own targets (third-party code is compiled without them).
function(corvane_target target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
        -Wno-sign-conversion -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
        -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
    if(CORVANE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    corvane_sanitize(${target})
endfunction()

function(corvane_sanitize target)
    if(CORVANE_SANITIZERS)
        target_compile_options(${target} PRIVATE -fsanitize=${CORVANE_SANITIZERS} -fno-omit-frame-pointer
            -fno-sanitize-recover=all)
        target_link_options(${target} PRIVATE -fsanitize=${CORVANE_SANITIZERS})
    endif()
endfunction()
