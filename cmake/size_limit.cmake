# size_limit.cmake - run after a stub is linked, stripped and laid out: fails when its program
# file is longer than LIMIT bytes, and removes it, so that the next build links it again
# rather than taking the file for up to date.
#
#   cmake -DPROGRAM=<file> -DLIMIT=<bytes> -P size_limit.cmake
cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED PROGRAM OR NOT DEFINED LIMIT)
    message(FATAL_ERROR "usage: cmake -DPROGRAM=<file> -DLIMIT=<bytes> -P size_limit.cmake")
endif()

file(SIZE "${PROGRAM}" size)
if(size GREATER LIMIT)
    math(EXPR over "${size} - ${LIMIT}")
    file(REMOVE "${PROGRAM}")
    message(FATAL_ERROR "${PROGRAM}: ${size} bytes, ${over} more than its limit of ${LIMIT}; "
                        "every package carries the stub, so find what grew it")
endif()
message(STATUS "${PROGRAM}: ${size} bytes (limit ${LIMIT})")
