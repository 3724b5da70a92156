# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The optional parts of the project (tests, benchmarks, companion) and what
# each needs. A part's option is AUTO, ON or OFF:
#   AUTO  (the default when talven is the top-level project) builds the part
#         when its dependencies are found and otherwise skips it with one
#         status line naming the Debian packages to install;
#   ON    builds it, and configure stops when a dependency is missing;
#   OFF   (the default inside another project) leaves it out.
# After talven_resolve_part() the option reads ON or OFF in this directory and
# below, so build files test it with a plain if().

# talven_part(VAR DOC): declares the option VAR.
function(talven_part var doc)
    if(PROJECT_IS_TOP_LEVEL)
        set(default AUTO)
    else()
        set(default OFF)
    endif()
    set(${var} ${default} CACHE STRING "${doc}: AUTO (when its dependencies are found), ON or OFF")
    set_property(CACHE ${var} PROPERTY STRINGS AUTO ON OFF)
endfunction()

# talven_resolve_part(VAR WHAT PROBE): runs the function PROBE (which sets its
# first argument to the Debian packages that are missing) unless VAR is off,
# and sets VAR to ON or OFF accordingly.
macro(talven_resolve_part var what probe)
    string(TOUPPER "${${var}}" _talven_mode)
    if(_talven_mode STREQUAL "AUTO" OR ${var})
        cmake_language(CALL ${probe} _talven_missing)
        if(_talven_missing)
            list(JOIN _talven_missing " " _talven_missing)
            if(_talven_mode STREQUAL "AUTO")
                message(STATUS "${what} not built: install ${_talven_missing} (or set ${var}=OFF)")
                set(${var} OFF)
            else()
                message(FATAL_ERROR "${what} asked for (${var}=ON) but not buildable: install ${_talven_missing}")
            endif()
        else()
            set(${var} ON)
        endif()
    else()
        set(${var} OFF)
    endif()
endmacro()

# ---- probes ---------------------------------------------------------------
# Each probe lists the Debian packages of what it does not find.

# talven_need(LIST DEB PACKAGE [ARGS...]): find_package(PACKAGE ARGS...), and
# DEB appended to LIST when the package is not found.
macro(talven_need list deb package)
    find_package(${package} ${ARGN} QUIET)
    if(NOT ${package}_FOUND)
        list(APPEND ${list} ${deb})
    endif()
endmacro()

# talven_need_module(LIST DEB PREFIX [ARGS...] MODULES...): the same through
# pkg-config (pkg_check_modules(PREFIX ARGS... MODULES...)).
macro(talven_need_module list deb prefix)
    pkg_check_modules(${prefix} QUIET ${ARGN})
    if(NOT ${prefix}_FOUND)
        list(APPEND ${list} ${deb})
    endif()
endmacro()

function(talven_probe_tests out)
    set(missing)
    talven_need(missing libgtest-dev GTest)
    talven_need(missing nlohmann-json3-dev nlohmann_json 3 CONFIG) # the vectors file, read by the decoder's tests
    if(NOT WIN32) # the oracle's AES; Windows builds use the textbook one
        talven_need(missing libssl-dev OpenSSL COMPONENTS Crypto)
    endif()
    set(${out} ${missing} PARENT_SCOPE)
endfunction()

function(talven_probe_bench out)
    set(missing)
    talven_need(missing libbenchmark-dev benchmark)
    talven_need(missing libssl-dev OpenSSL COMPONENTS Crypto)
    set(${out} ${missing} PARENT_SCOPE)
endfunction()

function(talven_probe_cli out)
    set(missing)
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
        talven_need_module(missing libqrencode-dev QRENCODE IMPORTED_TARGET libqrencode)
    else()
        list(APPEND missing pkg-config libqrencode-dev)
    endif()
    talven_need(missing libpng-dev PNG)
    talven_need(missing libcli11-dev CLI11 CONFIG)
    talven_need(missing nlohmann-json3-dev nlohmann_json CONFIG)
    talven_need(missing libcsv-dev LibCsv)
    set(${out} ${missing} PARENT_SCOPE)
endfunction()

# The companion's PDF label sheets (batch --sheet): cairo's PDF surface with
# fonts through FreeType and fontconfig, and fribidi for the direction of a
# caption's letters; on Windows the same without fontconfig (the default
# font is a file beside talven.exe).
function(talven_probe_sheet out)
    set(missing)
    find_package(PkgConfig QUIET)
    if(NOT PKG_CONFIG_FOUND)
        set(${out} pkg-config libcairo2-dev libfribidi-dev PARENT_SCOPE)
        return()
    endif()
    if(WIN32)
        talven_need_module(missing libcairo2-dev TALVEN_CAIRO cairo-pdf cairo-ft freetype2)
    else()
        talven_need_module(missing libcairo2-dev TALVEN_CAIRO cairo-pdf cairo-ft fontconfig freetype2)
    endif()
    talven_need_module(missing libfribidi-dev TALVEN_FRIBIDI fribidi)
    set(${out} ${missing} PARENT_SCOPE)
endfunction()

# The service (talven serve) and its audit trail: HTTP through libmicrohttpd,
# TLS and client certificates through GnuTLS, the audit in SQLite or
# PostgreSQL (libpq).
function(talven_probe_service out)
    set(missing)
    find_package(PkgConfig QUIET)
    if(NOT PKG_CONFIG_FOUND)
        list(APPEND missing pkg-config)
    else()
        talven_need_module(missing libmicrohttpd-dev MICROHTTPD libmicrohttpd)
        talven_need_module(missing libgnutls28-dev GNUTLS gnutls)
        talven_need_module(missing libpq-dev LIBPQ libpq)
    endif()
    talven_need(missing libsqlite3-dev SQLite3)
    set(${out} ${missing} PARENT_SCOPE)
endfunction()
