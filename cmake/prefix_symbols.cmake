# cmake -DNM=... -DOBJCOPY=... -DINPUT=lib.a -DOUTPUT=out.a -DPREFIX=p_ -P prefix_symbols.cmake
# Copies a static library with every symbol it defines renamed to PREFIX<name>, references among its
# own objects included, so that it links beside another build of the same library.
execute_process(COMMAND "${NM}" -g --defined-only -P "${INPUT}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${NM} failed on ${INPUT}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
    # "name type value size"; the member headers end with a colon.
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_.]*) [A-Za-z] ")
        list(APPEND names "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(REMOVE_DUPLICATES names)
set(map "")
foreach(name IN LISTS names)
    string(APPEND map "${name} ${PREFIX}${name}\n")
endforeach()
file(WRITE "${OUTPUT}.symbols" "${map}")
execute_process(COMMAND "${OBJCOPY}" "--redefine-syms=${OUTPUT}.symbols" "${INPUT}" "${OUTPUT}"
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${OBJCOPY} failed on ${INPUT}")
endif()
