# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Toolchain for Linux on ARM64 with Debian's cross compilers
# (g++-aarch64-linux-gnu) and the arm64 packages of the same release installed
# beside the host's (multiarch: dpkg --add-architecture arm64; headers in
# /usr/include, libraries in /usr/lib/aarch64-linux-gnu).
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# Programs built for the tests run under qemu-user (see scripts/arm64.sh).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The arm64 libraries only (the host's x86-64 ones share /usr/include but not
# the library folder); the host's programs.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config reads the arm64 packages' files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(TALVEN_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
    if(TALVEN_QEMU_AARCH64)
        # The cross tool chain's run-time libraries (libstdc++, libgcc) are
        # found under its prefix, the rest in the multiarch folders.
        set(CMAKE_CROSSCOMPILING_EMULATOR ${TALVEN_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
    endif()
endif()
