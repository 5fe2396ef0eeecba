# Warnings and sanitizers for the project's own targets (third-party code is compiled without them).
function(corvane_target target)
    corvane_warnings(${target})
    corvane_sanitize(${target})
endfunction()

# The warnings alone: for our code compiled into a third-party library, which sanitized and plain
# programs alike link.
function(corvane_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
        -Wno-sign-conversion -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
        -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
    if(CORVANE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

function(corvane_sanitize target)
    if(CORVANE_SANITIZERS)
        target_compile_options(${target} PRIVATE -fsanitize=${CORVANE_SANITIZERS} -fno-omit-frame-pointer
            -fno-sanitize-recover=all)
        target_link_options(${target} PRIVATE -fsanitize=${CORVANE_SANITIZERS})
    endif()
endfunction()
