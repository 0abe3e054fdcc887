# keldra_layout.cmake - run after linking the stub: pads it to a multiple of 4 bytes and
# fails when a group of four of its bytes at an offset that is a multiple of 4 begins with a
# ZIP record signature ("PK" followed by 3 4, 1 2 or 5 6). The stub finds its bound ZIP by
# reading itself in groups of four from offset 0, so either fault would hide or fake it.
# It also fails when the stub's mark (keldra/stub_mark.h), by which mksfx knows a stub of this
# project, is missing.
#
#   cmake -DSTUB=path/to/keldra -P keldra_layout.cmake
cmake_minimum_required(VERSION 3.20)

file(SIZE "${STUB}" size)
math(EXPR pad "(4 - ${size} % 4) % 4")
if(pad GREATER 0)
    # Blanks: any padding byte will do that cannot begin a signature.
    string(REPEAT " " ${pad} blanks)
    file(APPEND "${STUB}" "${blanks}")
    math(EXPR size "${size} + ${pad}")
endif()

file(READ "${STUB}" hex HEX)
foreach(signature 504b0304 504b0102 504b0506)
    set(rest "${hex}")
    set(base 0)
    while(TRUE)
        string(FIND "${rest}" "${signature}" pos)
        if(pos EQUAL -1)
            break()
        endif()
        math(EXPR at "${base} + ${pos}")
        # at counts hex digits: two per byte, eight per group of four.
        math(EXPR misaligned "${at} % 8")
        if(misaligned EQUAL 0)
            math(EXPR offset "${at} / 2")
            message(FATAL_ERROR
                "${STUB}: ZIP signature ${signature} at offset ${offset}, a multiple of 4; "
                "the stub would take its own bytes for the bound ZIP")
        endif()
        math(EXPR next "${pos} + 1")
        string(SUBSTRING "${rest}" ${next} -1 rest)
        math(EXPR base "${at} + 1")
    endwhile()
endforeach()

# The mark's magic, "Keldra stub" and 0x1A: gone when a later step (a strip, a packer) dropped
# the data that holds it.
string(FIND "${hex}" "4b656c64726120737475621a" magic_at)
if(magic_at EQUAL -1)
    message(FATAL_ERROR "${STUB}: the stub's mark is missing; mksfx would refuse the stub")
endif()
