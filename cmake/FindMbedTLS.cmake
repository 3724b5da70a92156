# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Finds the crypto library of mbed TLS, 2.28 or 3.6, and defines
# MbedTLS::mbedcrypto and MbedTLS_VERSION (with _MAJOR and _MINOR).
#
# Where it looks, first found wins:
#   MbedTLS_INCLUDE_DIR and MbedTLS_CRYPTO_LIBRARY, when given (a tree built
#       from source: a folder with mbedtls/aes.h, and libmbedcrypto.a or .so);
#   MbedTLS_ROOT (a prefix with include/ and lib/);
#   pkg-config's mbedcrypto module (3.6 ships it; 2.28 does not);
#   the compiler's usual folders (Debian's libmbedtls-dev, either branch).
# The CMake package that 3.6 installs (MbedTLSConfig.cmake) names the same
# header folder and library file; this module reads the headers instead, so
# that every way above gives the same target and the same version check.
#
# What differs between the branches in the headers: 3.x defines the version in
# mbedtls/build_info.h (2.28: mbedtls/version.h) and its library is
# libmbedcrypto.so.16 (2.28: .so.7). Source code sees the rest through
# src/mbedtls_compat.h.
if(NOT MbedTLS_INCLUDE_DIR OR NOT MbedTLS_CRYPTO_LIBRARY)
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
        pkg_check_modules(PC_MBEDCRYPTO QUIET mbedcrypto)
    endif()
endif()
find_path(MbedTLS_INCLUDE_DIR NAMES mbedtls/aes.h HINTS ${PC_MBEDCRYPTO_INCLUDE_DIRS})
find_library(MbedTLS_CRYPTO_LIBRARY NAMES mbedcrypto HINTS ${PC_MBEDCRYPTO_LIBRARY_DIRS})

unset(MbedTLS_VERSION)
foreach(_mbedtls_header build_info.h version.h)
    set(_mbedtls_path "${MbedTLS_INCLUDE_DIR}/mbedtls/${_mbedtls_header}")
    if(MbedTLS_INCLUDE_DIR AND NOT MbedTLS_VERSION AND EXISTS "${_mbedtls_path}")
        file(STRINGS "${_mbedtls_path}" _mbedtls_ver REGEX "^#define +MBEDTLS_VERSION_STRING +\"[0-9.]+\"")
        if(_mbedtls_ver MATCHES "\"(([0-9]+)\\.([0-9]+)\\.[0-9]+)\"")
            set(MbedTLS_VERSION "${CMAKE_MATCH_1}")
            set(MbedTLS_VERSION_MAJOR "${CMAKE_MATCH_2}")
            set(MbedTLS_VERSION_MINOR "${CMAKE_MATCH_3}")
        endif()
    endif()
endforeach()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(MbedTLS
    REQUIRED_VARS MbedTLS_CRYPTO_LIBRARY MbedTLS_INCLUDE_DIR
    VERSION_VAR MbedTLS_VERSION
    HANDLE_VERSION_RANGE)

if(MbedTLS_FOUND AND NOT TARGET MbedTLS::mbedcrypto)
    add_library(MbedTLS::mbedcrypto UNKNOWN IMPORTED)
    set_target_properties(MbedTLS::mbedcrypto PROPERTIES
        IMPORTED_LOCATION "${MbedTLS_CRYPTO_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${MbedTLS_INCLUDE_DIR}")
endif()
mark_as_advanced(MbedTLS_INCLUDE_DIR MbedTLS_CRYPTO_LIBRARY)
