# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Warnings as errors and the hardening flags of the shipped binaries, applied to
# every target of the project.
#
# Analysis builds: TALVEN_SANITIZE names the sanitizers that every target is
# built with ("address,undefined" or "thread"); a finding stops the program.
# Those builds leave out _FORTIFY_SOURCE, whose checked C library calls would
# bypass the sanitizers' own checks.
set(TALVEN_SANITIZE "" CACHE STRING
    "Sanitizers for an analysis build: address,undefined or thread (empty: none)")

function(talven_apply_flags target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror
        # Not on Windows: MinGW's stack protector library seeds its guard from a
        # constructor that calls the crypto API while the DLL is being loaded.
        $<$<NOT:$<PLATFORM_ID:Windows>>:-fstack-protector-strong>)
    if(TALVEN_SANITIZE)
        target_compile_options(${target} PRIVATE
            -fsanitize=${TALVEN_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=${TALVEN_SANITIZE})
        get_target_property(type ${target} TYPE)
        if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT type STREQUAL "OBJECT_LIBRARY")
            # The library's C++ checks call the C++ part of the runtime: C programs link it too.
            target_link_options(${target} PRIVATE $<$<LINK_LANGUAGE:C>:-fsanitize-link-c++-runtime>)
            target_link_libraries(${target} PRIVATE $<$<LINK_LANGUAGE:C>:stdc++>)
        endif()
    elseif(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
        target_compile_options(${target} PRIVATE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
    endif()
    if(WIN32)
        # The C and C++ runtimes linked in, so that a binary imports only the
        # system DLLs and the C runtime (-static-libgcc -static-libstdc++ alone
        # still import the thread library's DLL); ASLR, high-entropy VA and NX.
        target_link_options(${target} PRIVATE -static
            "LINKER:--dynamicbase" "LINKER:--high-entropy-va" "LINKER:--nxcompat")
    else()
        target_link_options(${target} PRIVATE
            "LINKER:-z,relro" "LINKER:-z,now" "LINKER:-z,noexecstack" "LINKER:--as-needed")
    endif()
endfunction()
