# stubs.cmake - how the two stubs, keldra and primer, are linked and finished as shipped.
#
# Every copy of a package carries its stub, so the stubs are linked without what they do not
# use (every function and datum sits in a section of its own, see project_options, and
# --gc-sections drops the sections nothing refers to) and stripped after linking, their
# debug information kept in a file beside them (keldra.debug, primer.debug) that debuggers
# find through the program's .gnu_debuglink. Only then do their layout checks run, on the
# bytes that ship, and keldra's size is held to its limit.
#
# Builds with sanitizers, for fuzzing or without optimisation keep their stubs as linked:
# their reports need the symbols, and their sizes say nothing about a release.
if(VARNEL_SANITIZE OR VARNEL_FUZZ OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    set(VARNEL_SHIPPED_STUBS OFF)
else()
    set(VARNEL_SHIPPED_STUBS ON)
endif()

# The largest stubs a release build may make, in bytes, as built (stripped and padded).
set(KELDRA_SIZE_LIMIT_WIN32 98304)    # 96 KiB
set(KELDRA_SIZE_LIMIT_NATIVE 131072)  # 128 KiB

# varnel_link_stub(<target>): the stub's link drops unused sections. Sections that only a
# reader of the file needs (the stub's mark) are kept by naming their symbol with KEEP.
#
#   varnel_link_stub(<target> [KEEP <symbol>...])
function(varnel_link_stub target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "KEEP")
    if(NOT VARNEL_SHIPPED_STUBS)
        return()
    endif()
    target_link_options(${target} PRIVATE LINKER:--gc-sections)
    foreach(symbol IN LISTS arg_KEEP)
        # 32-bit Windows gives C symbols a leading underscore.
        if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
            set(symbol _${symbol})
        endif()
        target_link_options(${target} PRIVATE LINKER:--undefined=${symbol})
    endforeach()
endfunction()

# varnel_strip_stub(<target>): after linking, the debug information goes to <name>.debug beside
# the program and the program is stripped. Call it before the stub's other POST_BUILD steps:
# they run in the order they were added.
function(varnel_strip_stub target)
    if(NOT VARNEL_SHIPPED_STUBS)
        return()
    endif()
    set(program $<TARGET_FILE_NAME:${target}>)
    set(debug_file $<TARGET_FILE_BASE_NAME:${target}>.debug)
    # objcopy gives a PE file it writes the time of the day as its time stamp, unless
    # SOURCE_DATE_EPOCH names one: 0, no time stamp, as the linker leaves it
    # (--no-insert-timestamp, cmake/mingw-i686.cmake).
    set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${objcopy} --only-keep-debug ${program} ${debug_file}
        COMMAND ${objcopy} --strip-all --add-gnu-debuglink=${debug_file} ${program}
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
        VERBATIM)
endfunction()

# varnel_limit_stub(<target> <bytes>): fails the build when the stub as built is larger.
function(varnel_limit_stub target limit)
    if(NOT VARNEL_SHIPPED_STUBS)
        return()
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DLIMIT=${limit}
                -P ${PROJECT_SOURCE_DIR}/cmake/size_limit.cmake
        VERBATIM)
endfunction()
