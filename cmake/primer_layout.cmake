# primer_layout.cmake - post-link check of primer's program file.
#
#   cmake -DPROGRAM=<file> -DSCAN_START_OFFSET=<n> -P primer_layout.cmake
#
# The marker search starts at SCAN_START_OFFSET, so the program file must be
# longer than that (it is padded when it is shorter), and no copy of the
# marker may stand at or beyond it, where the search would take it for the
# payload's. A failed check removes the program, so that the next build
# tries again.
cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED PROGRAM OR NOT DEFINED SCAN_START_OFFSET)
    message(FATAL_ERROR "usage: cmake -DPROGRAM=<file> -DSCAN_START_OFFSET=<n> -P primer_layout.cmake")
endif()

file(SIZE "${PROGRAM}" size)
if(NOT size GREATER SCAN_START_OFFSET)
    math(EXPR missing "${SCAN_START_OFFSET} + 1 - ${size}")
    string(REPEAT "." ${missing} padding)
    file(APPEND "${PROGRAM}" "${padding}")
    message(STATUS "primer: padded ${PROGRAM} by ${missing} bytes past the scan start offset ${SCAN_START_OFFSET}")
endif()

# "VnL_!" in hexadecimal; a match counts only at a byte boundary.
set(marker_hex "566e4c5f21")
file(READ "${PROGRAM}" tail OFFSET ${SCAN_START_OFFSET} HEX)
set(base 0)
while(TRUE)
    string(FIND "${tail}" "${marker_hex}" at)
    if(at LESS 0)
        break()
    endif()
    math(EXPR hex_at "${base} + ${at}")
    math(EXPR odd "${hex_at} % 2")
    if(odd EQUAL 0)
        math(EXPR offset "${SCAN_START_OFFSET} + ${hex_at} / 2")
        file(REMOVE "${PROGRAM}")
        message(FATAL_ERROR "primer: a copy of the payload marker stands at offset ${offset} of "
                            "${PROGRAM}, at or beyond the scan start offset ${SCAN_START_OFFSET}")
    endif()
    math(EXPR skip "${at} + 1")
    math(EXPR base "${base} + ${skip}")
    string(SUBSTRING "${tail}" ${skip} -1 tail)
endwhile()
