# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Debian packages from the installed components, with CPack's DEB generator:
#   cmake -S . -B build-deb -DCMAKE_INSTALL_PREFIX=/usr && cmake --build build-deb
#   cpack --config build-deb/CPackConfig.cmake -B build-deb/packages
# (scripts/distribution.sh deb does that, then installs, uses and purges them).
# Dependencies on other packages are computed by dpkg-shlibdeps; those between
# the three packages follow from the components' own dependencies.
# Each package's description: its first line is the summary.
if(NOT TALVEN_INSTALL OR NOT PROJECT_IS_TOP_LEVEL OR WIN32)
    return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talven)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "libtalven developers")
set(CPACK_PACKAGE_CONTACT "libtalven developers <libtalven@example.org>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_COMPONENTS_ALL Runtime Development)
if(TALVEN_BUILD_CLI)
    list(APPEND CPACK_COMPONENTS_ALL Companion)
endif()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtalven)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# ldconfig after installation and removal.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_GENERATE_SHLIBS ON)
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
of libtalven.")

set(CPACK_DEBIAN_COMPANION_PACKAGE_NAME talven)
set(CPACK_DEBIAN_COMPANION_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_COMPANION_DEPENDS Runtime)
set(CPACK_DEBIAN_COMPANION_DESCRIPTION
"encrypted device codes: command-line companion
The talven program makes device codes as text or QR images and inspects them.")

include(CPack)
