# What `cmake --install` puts in place and what `cpack -G DEB` packages:
# the quillet binary, its manual page, the licence, the README, the changelog
# and the machine-readable copyright file (debian/). The sample programs and
# the test programs have no install rules and stay out.
include(GNUInstallDirs)

# The manual page, with the project's version filled in, gzipped at build time
# as Debian installs manual pages (-n leaves the name and time out, so the
# bytes depend on the source only).
find_program(QUILLET_GZIP gzip REQUIRED)
set(_man ${PROJECT_BINARY_DIR}/doc/quillet.1)
set(_man_gz ${_man}.gz)
configure_file(${PROJECT_SOURCE_DIR}/doc/quillet.1.in ${_man} @ONLY)
add_custom_command(OUTPUT ${_man_gz}
  COMMAND ${QUILLET_GZIP} -9nc ${_man} > ${_man_gz}
  DEPENDS ${_man}
  COMMENT "Compressing the manual page")
add_custom_target(quillet_manpage ALL DEPENDS ${_man_gz})
add_dependencies(quillet quillet_manpage)

# The changelog, gzipped the same way, as Debian installs a native package's.
set(_changelog_gz ${PROJECT_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${_changelog_gz}
  COMMAND ${QUILLET_GZIP} -9nc ${PROJECT_SOURCE_DIR}/debian/changelog > ${_changelog_gz}
  DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog
  COMMENT "Compressing the changelog")
add_custom_target(quillet_changelog ALL DEPENDS ${_changelog_gz})
add_dependencies(quillet quillet_changelog)

install(FILES ${_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md ${_changelog_gz}
              ${PROJECT_SOURCE_DIR}/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(QUILLET_PACKAGE_MAINTAINER "quillet maintainers <maintainers@quillet.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VENDOR "quillet maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "verifier of the build provenance of binary artifacts")
# CPack puts the summary first and indents these lines as Debian wants.
set(CPACK_PACKAGE_DESCRIPTION
    "quillet checks that a binary artifact was built from the expected source
repository by the trusted builder: it finds the signing of the artifact's
provenance in the public transparency log, checks the signing certificate and
workflow, and compares the provenance's subject, branch and tag with what is
expected.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLET_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the binary links come from dpkg-shlibdeps. The system's
# CA certificates are data, not a library: every request is HTTPS and checks
# the servers against them, so they are listed here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded at run time, on the first request ("libcurl.so.4", with
# the TLS-related options the session sets, which need 7.85), so the
# shared-library scan cannot see it: it is listed here by hand.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates, libcurl4 (>= 7.85.0)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
