# The Debian package (cpack -G DEB, or make deb): everything the install
# rules put under /usr, the package's dependencies read from the binary's
# shared libraries by dpkg-shlibdeps.
set(SCRIBREL_PACKAGE_MAINTAINER "Scribrel maintainers <maintainers@scribrel.invalid>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME scribreld)
set(CPACK_PACKAGE_VENDOR Scribrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Debian shows the long description as it is: lines of at most 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "scribreld keeps a flat directory of markdown documents and offers them to
the browser front end of Scribrel over a small JSON API on HTTP/1.x, beside
the front end's static files. The package runs it as the systemd service
scribreld, with its documents in /var/lib/scribreld.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SCRIBREL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts reload systemd and stop the service on removal; none
# of them touches the documents.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
                                       ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
                                       ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
