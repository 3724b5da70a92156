# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Gate on the Windows DLL's imports. Run with -DDLL=... -DOBJDUMP=...
# The DLL imports only from the system DLLs and the C runtime, takes no
# formatted scanning from the C runtime (the tool chain's own implementation is
# linked in), and carries ASLR, high-entropy VA and NX.
# A program is checked the same way with -DALLOWED=a.dll,b.dll,... naming the
# DLLs that it may import (the C runtime's scanning is then allowed).
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE pe RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${DLL}")
endif()
string(REPLACE ";" "," pe "${pe}")
string(REPLACE "\n" ";" pe_lines "${pe}")

# The system DLLs that the library may use, and the C runtime.
set(allowed kernel32.dll msvcrt.dll)
if(DEFINED ALLOWED)
    string(REPLACE "," ";" allowed "${ALLOWED}")
endif()
set(dlls "")
set(crt_names "")
set(dll "")
foreach(line IN LISTS pe_lines)
    if(line MATCHES "^[ \t]*DLL Name: (.+)$")
        string(TOLOWER "${CMAKE_MATCH_1}" dll)
        list(APPEND dlls "${dll}")
    elseif(dll STREQUAL "msvcrt.dll" AND line MATCHES "^[ \t]*[0-9a-f]+[ \t]+[0-9]+[ \t]+([A-Za-z0-9_]+)")
        list(APPEND crt_names "${CMAKE_MATCH_1}")
    endif()
endforeach()
if(NOT dlls)
    message(FATAL_ERROR "found no imports in ${DLL}")
endif()
set(foreign ${dlls})
list(REMOVE_ITEM foreign ${allowed})
if(foreign)
    message(FATAL_ERROR "${DLL} imports from ${foreign}; allowed: ${allowed}")
endif()
list(FILTER crt_names INCLUDE REGEX "scanf")
if(crt_names AND NOT DEFINED ALLOWED)
    message(FATAL_ERROR "the DLL takes formatted scanning from the C runtime: ${crt_names}")
endif()
foreach(bit HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT)
    if(NOT pe MATCHES "\n[ \t]+${bit}")
        message(FATAL_ERROR "${DLL} lacks ${bit}")
    endif()
endforeach()
message(STATUS "imports only from ${dlls}; HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT set")
