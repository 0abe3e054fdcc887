# install.cmake - what `cmake --install` puts where: the two stubs and the tools into bin/,
# and, but for Windows, a manual page for each into share/man/man1/ (keldra(1) and primer(1)
# describe the packages made with the stubs).
include(GNUInstallDirs)

# The stubs go as the files they are: stripped and laid out already. A strip of the install
# (cmake --install --strip, cpack) takes the tools only; on a stub it would drop the padding
# that the layout check added, and on Windows give it the time of the day as its time stamp.
install(PROGRAMS $<TARGET_FILE:keldra> $<TARGET_FILE:primer> TYPE BIN)
if(VARNEL_WIN32_STUBS_APART)
    # The Windows tools come from the build of the shipped programs, stripped there.
    install(PROGRAMS $<TARGET_FILE:squeeze> $<TARGET_FILE:mksfx> $<TARGET_FILE:mksetup>
                     $<TARGET_FILE:wizrun> TYPE BIN)
else()
    install(TARGETS squeeze mksfx mksetup wizrun RUNTIME)
endif()

# The pages carry the project's version in their footers, and are installed compressed, as
# Debian's policy has them; gzip -n keeps the name and time of the build out of the file.
set(VARNEL_MAN_PAGES keldra primer squeeze mksfx mksetup wizrun)
if(WIN32)
    return()
endif()
find_program(GZIP_PROGRAM gzip REQUIRED)
set(VERSION ${PROJECT_VERSION})
set(compressed "")
foreach(page IN LISTS VARNEL_MAN_PAGES)
    set(text ${PROJECT_BINARY_DIR}/man/${page}.1)
    configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.1 ${text} @ONLY)
    add_custom_command(OUTPUT ${text}.gz
        COMMAND ${GZIP_PROGRAM} -9nkf ${text}
        DEPENDS ${text}
        VERBATIM)
    list(APPEND compressed ${text}.gz)
    install(FILES ${text}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The package's documentation: its copyright and its changelog (compressed, as for the pages),
# whose entries the maintainer signs.
set(VARNEL_DEB_MAINTAINER "varnel_setup developers <varnel-setup@example.org>" CACHE STRING
    "Maintainer of the Debian package, with a mail address")
set(changelog ${PROJECT_BINARY_DIR}/doc/changelog)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${changelog} @ONLY)
add_custom_command(OUTPUT ${changelog}.gz
    COMMAND ${GZIP_PROGRAM} -9nkf ${changelog}
    DEPENDS ${changelog}
    VERBATIM)
add_custom_target(documentation ALL DEPENDS ${compressed} ${changelog}.gz)
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/varnel-setup)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${changelog}.gz DESTINATION ${doc_dir})
