# windows_resources.cmake - the manifest and the version resource that every program of the
# Windows build carries, made from program.manifest.in and program.rc.in.
#
# The manifest asks for no elevation (asInvoker: Windows takes a program named setup or
# install for an installer and asks to elevate it otherwise), names the versions from Vista to
# 11 as supported, so that none runs the program in the manner of an older one, and makes it
# DPI-aware, so that its windows are not scaled up blurred; Windows XP, which reads none of
# these, still starts it. The version resource gives the project's version (the top-level
# CMakeLists.txt) and what the program is.
#
#   varnel_windows_resources(<target> DESCRIPTION <text> [ICON <file.ico>])
#
# ICON adds the file as the icon MAINICON, the one Explorer shows and the forms take. Nothing is
# done outside the Windows build.
function(varnel_windows_resources target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION;ICON" "")
    if(NOT WIN32)
        return()
    endif()
    set(VARNEL_RESOURCE_NAME ${target})
    set(VARNEL_RESOURCE_FILE ${target}.exe)
    set(VARNEL_RESOURCE_DESCRIPTION "${arg_DESCRIPTION}")
    set(VARNEL_RESOURCE_VERSION
        "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
    set(VARNEL_RESOURCE_VERSION_COMMAS
        "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
    set(VARNEL_RESOURCE_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    set(VARNEL_RESOURCE_ICON_LINE "")
    if(arg_ICON)
        set(VARNEL_RESOURCE_ICON_LINE "MAINICON ICON \"${arg_ICON}\"\n")
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/cmake/program.manifest.in ${VARNEL_RESOURCE_MANIFEST}
                   @ONLY)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_program.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/program.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    # The resource compiler reads these files itself: a change to one builds the program anew.
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${VARNEL_RESOURCE_MANIFEST}
                                                             ${arg_ICON})
endfunction()
