# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The default key is a deployment setting: TALVEN_DEFAULT_KEY_FILE names a file
# that holds the 16 key bytes as 32 hex digits (white space ignored). Without it,
# a random key is drawn once for this build tree from the system's random source.
# Produces ${CMAKE_CURRENT_BINARY_DIR}/generated/talven_default_key.h. Every
# file that this step writes with key bytes in it is readable by its owner only.
# TALVEN_DEFAULT_KEY_SOURCE names the file that the key was read from.
#
# A build meant for distribution (a package that many deployments install)
# carries no deployment key: TALVEN_NO_DEPLOYMENT_KEY=ON makes qr_default_key
# sixteen zero bytes, a placeholder that each deployment replaces (by assigning
# qr_default_key at start-up, or by building with its own key file). No key is
# drawn then, and TALVEN_DEFAULT_KEY_SOURCE is empty.

set(TALVEN_DEFAULT_KEY_FILE "" CACHE FILEPATH
    "File holding the default key as 32 hex digits (empty: a random key per build tree)")
option(TALVEN_NO_DEPLOYMENT_KEY
    "Build without a deployment key: qr_default_key is 16 zero bytes (for packages that others install)" OFF)

set(_talven_gen_dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
set(_talven_random_key "${_talven_gen_dir}/random_default_key.hex")

# Writes `content` into `path`, readable and writable by the owner only: the
# file is made and restricted before any key byte goes into it, an existing
# file (also one from an older configure step) is restricted again, and it is
# rewritten only when its content changes.
function(_talven_write_private path content)
    if(NOT EXISTS "${path}")
        get_filename_component(_dir "${path}" DIRECTORY)
        file(MAKE_DIRECTORY "${_dir}")
        file(TOUCH "${path}")
    endif()
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE)
    file(READ "${path}" _old)
    if(NOT _old STREQUAL content)
        file(WRITE "${path}" "${content}")
    endif()
endfunction()

if(TALVEN_NO_DEPLOYMENT_KEY)
    if(TALVEN_DEFAULT_KEY_FILE)
        message(FATAL_ERROR "TALVEN_NO_DEPLOYMENT_KEY=ON and TALVEN_DEFAULT_KEY_FILE both given: choose one")
    endif()
    set(_talven_key_text "00000000000000000000000000000000")
    set(_talven_key_origin "the placeholder of a build without a deployment key")
    set(TALVEN_DEFAULT_KEY_SOURCE "")
    message(STATUS "Default key: none (TALVEN_NO_DEPLOYMENT_KEY); qr_default_key holds 16 zero bytes")
elseif(TALVEN_DEFAULT_KEY_FILE)
    if(NOT EXISTS "${TALVEN_DEFAULT_KEY_FILE}")
        message(FATAL_ERROR "TALVEN_DEFAULT_KEY_FILE: no such file: ${TALVEN_DEFAULT_KEY_FILE}")
    endif()
    file(READ "${TALVEN_DEFAULT_KEY_FILE}" _talven_key_text)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TALVEN_DEFAULT_KEY_FILE}")
    set(_talven_key_origin "${TALVEN_DEFAULT_KEY_FILE}")
    set(TALVEN_DEFAULT_KEY_SOURCE "${TALVEN_DEFAULT_KEY_FILE}")
    message(STATUS "Default key: from ${TALVEN_DEFAULT_KEY_FILE}")
else()
    if(NOT EXISTS "${_talven_random_key}")
        if(NOT EXISTS "/dev/urandom")
            message(FATAL_ERROR "No TALVEN_DEFAULT_KEY_FILE given and no /dev/urandom to draw a key from")
        endif()
        file(READ "/dev/urandom" _talven_key_text LIMIT 16 HEX)
        # Drawn into a file of its own and put in place only where no key is
        # yet: of two steps that draw at once for one tree, both keep the key
        # that came first, and none reads a half-written file.
        string(RANDOM LENGTH 12 _talven_suffix)
        set(_talven_drawn "${_talven_random_key}.${_talven_suffix}")
        _talven_write_private("${_talven_drawn}" "${_talven_key_text}\n")
        file(RENAME "${_talven_drawn}" "${_talven_random_key}" RESULT _talven_placed NO_REPLACE)
        # Where the rename is made as a link, the drawn name stays behind.
        file(REMOVE "${_talven_drawn}")
        if(_talven_placed STREQUAL "0")
            message(WARNING
                "No TALVEN_DEFAULT_KEY_FILE given: drew a random default key for this build tree and "
                "kept it in ${_talven_random_key} (readable by its owner only). To build another tree "
                "with the same default key, configure it with "
                "-DTALVEN_DEFAULT_KEY_FILE=${_talven_random_key}")
        endif()
    else()
        file(CHMOD "${_talven_random_key}" PERMISSIONS OWNER_READ OWNER_WRITE)
        message(STATUS "Default key: the random key drawn for this build tree, kept in ${_talven_random_key} "
                       "(another tree takes it with -DTALVEN_DEFAULT_KEY_FILE=${_talven_random_key})")
    endif()
    file(READ "${_talven_random_key}" _talven_key_text)
    set(_talven_key_origin "the random key of this build tree")
    set(TALVEN_DEFAULT_KEY_SOURCE "${_talven_random_key}")
endif()

string(REGEX REPLACE "[ \t\r\n]" "" _talven_key_text "${_talven_key_text}")
string(LENGTH "${_talven_key_text}" _talven_key_len)
if(NOT _talven_key_len EQUAL 32 OR NOT _talven_key_text MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR
        "Default key from ${_talven_key_origin} is malformed: expected exactly 32 hex digits "
        "(16 bytes), found ${_talven_key_len} characters")
endif()

string(REGEX REPLACE "([0-9A-Fa-f][0-9A-Fa-f])" "0x\\1," _talven_key_bytes "${_talven_key_text}")
string(REGEX REPLACE ",$" "" _talven_key_bytes "${_talven_key_bytes}")
_talven_write_private("${_talven_gen_dir}/talven_default_key.h"
"/* Generated at configure time: the default key of this deployment. */
#define TALVEN_DEFAULT_KEY_BYTES ${_talven_key_bytes}
")
if(TALVEN_NO_DEPLOYMENT_KEY)
    # No key bytes in this build tree: a drawn key from an earlier configure goes.
    file(REMOVE "${_talven_random_key}")
endif()
unset(_talven_key_text)
unset(_talven_key_bytes)
