# The default key is a deployment setting: TALVEN_DEFAULT_KEY_FILE names a file
# that holds the 16 key bytes as 32 hex digits (white space ignored). Without it,
# a random key is drawn once for this build tree from the system's random source.
# Produces ${CMAKE_CURRENT_BINARY_DIR}/generated/talven_default_key.h.

set(TALVEN_DEFAULT_KEY_FILE "" CACHE FILEPATH
    "File holding the default key as 32 hex digits (empty: a random key per build tree)")

set(_talven_gen_dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
set(_talven_random_key "${_talven_gen_dir}/random_default_key.hex")

if(TALVEN_DEFAULT_KEY_FILE)
    if(NOT EXISTS "${TALVEN_DEFAULT_KEY_FILE}")
        message(FATAL_ERROR "TALVEN_DEFAULT_KEY_FILE: no such file: ${TALVEN_DEFAULT_KEY_FILE}")
    endif()
    file(READ "${TALVEN_DEFAULT_KEY_FILE}" _talven_key_text)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TALVEN_DEFAULT_KEY_FILE}")
    set(_talven_key_origin "${TALVEN_DEFAULT_KEY_FILE}")
else()
    if(NOT EXISTS "${_talven_random_key}")
        if(NOT EXISTS "/dev/urandom")
            message(FATAL_ERROR "No TALVEN_DEFAULT_KEY_FILE given and no /dev/urandom to draw a key from")
        endif()
        file(READ "/dev/urandom" _talven_key_text LIMIT 16 HEX)
        file(WRITE "${_talven_random_key}" "${_talven_key_text}\n")
        file(CHMOD "${_talven_random_key}" PERMISSIONS OWNER_READ OWNER_WRITE)
        message(WARNING "No TALVEN_DEFAULT_KEY_FILE given: drew a random default key for this build tree.")
    endif()
    file(READ "${_talven_random_key}" _talven_key_text)
    set(_talven_key_origin "the random key of this build tree")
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
file(CONFIGURE OUTPUT "${_talven_gen_dir}/talven_default_key.h" CONTENT
"/* Generated at configure time: the default key of this deployment. */
#define TALVEN_DEFAULT_KEY_BYTES ${_talven_key_bytes}
" @ONLY)
unset(_talven_key_text)
unset(_talven_key_bytes)
