# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Debian packages from the installed components, with CPack's DEB generator:
#   cmake -S . -B build-deb -DCMAKE_INSTALL_PREFIX=/usr -DTALVEN_NO_DEPLOYMENT_KEY=ON ...
#   cmake --build build-deb && cpack --config build-deb/CPackConfig.cmake -B build-deb/packages
# (scripts/distribution.sh deb does that, then installs, uses and purges them).
# Dependencies on other packages are computed by dpkg-shlibdeps; those between
# the three packages follow from the components' own dependencies.
# Each package's description: its first line is the summary.
if(NOT TALVEN_INSTALL OR NOT PROJECT_IS_TOP_LEVEL OR WIN32)
    return()
endif()

set(TALVEN_PACKAGE_MAINTAINER "The libtalven authors <maintainers@libtalven.org>" CACHE STRING
    "Maintainer field of the Debian packages (name <address>)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talven)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The libtalven authors")
set(CPACK_PACKAGE_CONTACT "${TALVEN_PACKAGE_MAINTAINER}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The Debian revision: raise it with a new entry in cmake/debian/changelog.in
# whenever the packaging changes and the version does not.
set(CPACK_DEBIAN_PACKAGE_RELEASE 2)
set(TALVEN_DEB_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A cross build's packages are for the target's architecture (dpkg-shlibdeps
# then needs DEB_HOST_ARCH set to it: scripts/distribution.sh deb-arm64).
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Stripped binaries; their debug symbols go into -dbgsym packages (.ddeb).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)

set(CPACK_COMPONENTS_ALL Runtime Development)
if(TALVEN_BUILD_CLI)
    list(APPEND CPACK_COMPONENTS_ALL Companion)
endif()

# Every package carries the licence (a machine-readable copyright file) and a
# Debian changelog in its documentation folder. These files, like the lintian
# override, are for the packages only: CPack installs each component by name,
# which takes files excluded from a whole install (cmake --install into a
# prefix of one's own installs none of them).
set(_talven_deb_dir "${CMAKE_CURRENT_BINARY_DIR}/debian")
configure_file(cmake/debian/changelog.in "${_talven_deb_dir}/changelog" @ONLY)
execute_process(COMMAND gzip -9n -c "${_talven_deb_dir}/changelog"
    OUTPUT_FILE "${_talven_deb_dir}/changelog.Debian.gz" RESULT_VARIABLE _talven_gzip)
if(NOT _talven_gzip EQUAL 0)
    message(FATAL_ERROR "gzip failed on the Debian changelog")
endif()
foreach(_pair Runtime:libtalven Development:libtalven-dev Companion:talven)
    string(REPLACE ":" ";" _pair "${_pair}")
    list(GET _pair 0 _component)
    list(GET _pair 1 _package)
    install(FILES cmake/debian/copyright "${_talven_deb_dir}/changelog.Debian.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${_package}" COMPONENT ${_component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtalven)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The library's folder is a system one: an ldconfig trigger, no maintainer
# scripts. (CPack writes ldconfig calls into postinst and postrm unless the
# package names its own: the names below stand for "none".)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    "${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/triggers"
    "${_talven_deb_dir}/none/postinst" "${_talven_deb_dir}/none/postrm")
install(FILES cmake/debian/libtalven.lintian-overrides RENAME libtalven
    DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" COMPONENT Runtime EXCLUDE_FROM_ALL)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"encrypted device codes: shared library
libtalven makes the 96-character text of encrypted device codes
(48-byte records sealed with AES-128-CBC) and offers classic AES entry points.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtalven-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
# The static library's users link mbed TLS themselves.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libmbedtls-dev")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
"encrypted device codes: development files
The header, the static library, and the pkg-config and CMake package files
of libtalven; the device decoder as static libraries (talven-device, alone or
with its mbed TLS block function) and as sources for firmware builds under
/usr/share/talven/device.")

set(CPACK_DEBIAN_COMPANION_PACKAGE_NAME talven)
set(CPACK_DEBIAN_COMPANION_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_COMPANION_DEPENDS Runtime)
# The default font of a sheet's captions (found through fontconfig).
if(TALVEN_BUILD_SHEET)
    set(CPACK_DEBIAN_COMPANION_PACKAGE_DEPENDS "fonts-dejavu-core")
endif()
set(CPACK_DEBIAN_COMPANION_DESCRIPTION
"encrypted device codes: command-line companion
The talven program makes libtalven's device codes of every kind as text or
as QR codes (on the terminal, PNG or SVG), one at a time or for a whole CSV
or JSON Lines batch; it inspects codes as a device would and makes key files.")

# Packages are for distribution: cpack refuses a build that carries a deployment key.
set(CPACK_TALVEN_NO_DEPLOYMENT_KEY "${TALVEN_NO_DEPLOYMENT_KEY}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_SOURCE_DIR}/cmake/TalvenPackageCheck.cmake")

include(CPack)
