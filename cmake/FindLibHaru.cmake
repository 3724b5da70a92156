# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Finds libharu (hpdf.h and the hpdf library; Debian's libhpdf-dev ships no
# pkg-config or CMake file) and defines LibHaru::LibHaru.
find_path(LibHaru_INCLUDE_DIR NAMES hpdf.h)
find_library(LibHaru_LIBRARY NAMES hpdf libhpdf)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(LibHaru REQUIRED_VARS LibHaru_LIBRARY LibHaru_INCLUDE_DIR)

if(LibHaru_FOUND AND NOT TARGET LibHaru::LibHaru)
    add_library(LibHaru::LibHaru UNKNOWN IMPORTED)
    set_target_properties(LibHaru::LibHaru PROPERTIES
        IMPORTED_LOCATION "${LibHaru_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${LibHaru_INCLUDE_DIR}")
endif()
mark_as_advanced(LibHaru_INCLUDE_DIR LibHaru_LIBRARY)
