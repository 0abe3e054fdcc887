# package.cmake - what `cpack` makes, named with the project's version: from a native build a
# Debian package (varnel-setup_1.0.0_amd64.deb), from the Windows build a ZIP archive of its
# programs (varnel-setup-1.0.0-win32.zip); both hold what cmake/install.cmake installs.
set(CPACK_PACKAGE_NAME varnel-setup)
set(CPACK_PACKAGE_VENDOR "varnel_setup")
set(CPACK_PACKAGE_CONTACT "varnel_setup developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "setup bootstrap and self-extracting ZIP stub, with their package tools")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The tools lose their debug information; the stubs are stripped already (cmake/install.cmake).
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win32)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    # <name>_<version>_<architecture>.deb, the architecture from dpkg.
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARNEL_DEB_MAINTAINER}")
    # The libraries the programs link (libc6, libstdc++6, libgcc-s1), found by dpkg-shlibdeps.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The long description below the synopsis (the summary), in lines of the control file.
    string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
           "primer, a setup bootstrap that starts the installation wizard its package\n"
           "carries, and keldra, a self-extracting ZIP stub, with squeeze, mksfx, mksetup\n"
           "and wizrun, which make their packages.")
endif()
include(CPack)
