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

function(talven_probe_tests out)
    set(missing)
    find_package(GTest QUIET)
    if(NOT GTest_FOUND)
        list(APPEND missing libgtest-dev)
    endif()
    find_package(nlohmann_json 3 CONFIG QUIET) # the vectors file, read by the decoder's tests
    if(NOT nlohmann_json_FOUND)
        list(APPEND missing nlohmann-json3-dev)
    endif()
    if(NOT WIN32) # the oracle's AES; Windows builds use the textbook one
        find_package(OpenSSL QUIET COMPONENTS Crypto)
        if(NOT OpenSSL_FOUND)
            list(APPEND missing libssl-dev)
        endif()
    endif()
    set(${out} ${missing} PARENT_SCOPE)
endfunction()

function(talven_probe_bench out)
    set(missing)
    find_package(benchmark QUIET)
    if(NOT benchmark_FOUND)
        list(APPEND missing libbenchmark-dev)
    endif()
    find_package(OpenSSL QUIET COMPONENTS Crypto)
    if(NOT OpenSSL_FOUND)
        list(APPEND missing libssl-dev)
    endif()
    set(${out} ${missing} PARENT_SCOPE)
endfunction()

function(talven_probe_cli out)
    set(missing)
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
        pkg_check_modules(QRENCODE QUIET IMPORTED_TARGET libqrencode)
    endif()
    if(NOT PKG_CONFIG_FOUND)
        list(APPEND missing pkg-config libqrencode-dev)
    elseif(NOT QRENCODE_FOUND)
        list(APPEND missing libqrencode-dev)
    endif()
    find_package(PNG QUIET)
    if(NOT PNG_FOUND)
        list(APPEND missing libpng-dev)
    endif()
    find_package(CLI11 CONFIG QUIET)
    if(NOT CLI11_FOUND)
        list(APPEND missing libcli11-dev)
    endif()
    find_package(nlohmann_json CONFIG QUIET)
    if(NOT nlohmann_json_FOUND)
        list(APPEND missing nlohmann-json3-dev)
    endif()
    find_package(LibCsv QUIET)
    if(NOT LibCsv_FOUND)
        list(APPEND missing libcsv-dev)
    endif()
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
        pkg_check_modules(TALVEN_CAIRO QUIET cairo-pdf cairo-ft freetype2)
    else()
        pkg_check_modules(TALVEN_CAIRO QUIET cairo-pdf cairo-ft fontconfig freetype2)
    endif()
    if(NOT TALVEN_CAIRO_FOUND)
        list(APPEND missing libcairo2-dev)
    endif()
    pkg_check_modules(TALVEN_FRIBIDI QUIET fribidi)
    if(NOT TALVEN_FRIBIDI_FOUND)
        list(APPEND missing libfribidi-dev)
    endif()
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
        pkg_check_modules(MICROHTTPD QUIET libmicrohttpd)
        if(NOT MICROHTTPD_FOUND)
            list(APPEND missing libmicrohttpd-dev)
        endif()
        pkg_check_modules(GNUTLS QUIET gnutls)
        if(NOT GNUTLS_FOUND)
            list(APPEND missing libgnutls28-dev)
        endif()
        pkg_check_modules(LIBPQ QUIET libpq)
        if(NOT LIBPQ_FOUND)
            list(APPEND missing libpq-dev)
        endif()
    endif()
    find_package(SQLite3 QUIET)
    if(NOT SQLite3_FOUND)
        list(APPEND missing libsqlite3-dev)
    endif()
    set(${out} ${missing} PARENT_SCOPE)
endfunction()
