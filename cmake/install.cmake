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

# The pages carry the project's version in their footers.
set(VARNEL_MAN_PAGES keldra primer squeeze mksfx mksetup wizrun)
if(NOT WIN32)
    set(VERSION ${PROJECT_VERSION})
    foreach(page IN LISTS VARNEL_MAN_PAGES)
        configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.1 ${PROJECT_BINARY_DIR}/man/${page}.1
                       @ONLY)
        install(FILES ${PROJECT_BINARY_DIR}/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endforeach()
endif()
