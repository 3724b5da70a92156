# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Installs the header and the libraries with a CMake package (find_package(talven
# CONFIG) -> talven::talven, talven::talven_static) and a pkg-config file
# (talven.pc).
#
# Every install() names one of three components, which are also the Debian
# packages that cmake/TalvenPackage.cmake makes:
#   Runtime      the shared library                    -> libtalven
#   Development  header, static libraries, pkg-config
#                and CMake files                       -> libtalven-dev
#   Companion    the command-line programs              -> talven
if(NOT TALVEN_INSTALL)
    return()
endif()
include(CMakePackageConfigHelpers)

set(TALVEN_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/talven")

install(TARGETS talven EXPORT talvenTargets
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Runtime
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Runtime
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Development)
if(TARGET talven_static)
    install(TARGETS talven_static EXPORT talvenTargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Development)
    # The static library's users link mbed TLS: the package finds it with this module.
    install(FILES cmake/FindMbedTLS.cmake DESTINATION "${TALVEN_CMAKE_DIR}" COMPONENT Development)
endif()
install(FILES include/talven.h DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT Development)

install(EXPORT talvenTargets NAMESPACE talven:: DESTINATION "${TALVEN_CMAKE_DIR}"
    COMPONENT Development)
configure_package_config_file(cmake/talvenConfig.cmake.in
    "${CMAKE_CURRENT_BINARY_DIR}/talvenConfig.cmake"
    INSTALL_DESTINATION "${TALVEN_CMAKE_DIR}")
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/talvenConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/talvenConfig.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/talvenConfigVersion.cmake"
        DESTINATION "${TALVEN_CMAKE_DIR}" COMPONENT Development)

# pkg-config: the prefix is found from the file's own place, so an installed tree
# can be moved (or installed with --prefix) and still be found. Computed once,
# for every .pc file of the project.
set(_talven_pc_dir "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH _talven_pc_up "${_talven_pc_dir}" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" _talven_pc_up "${_talven_pc_up}")
set(TALVEN_PC_PREFIX "\${pcfiledir}/${_talven_pc_up}")
foreach(_kind LIBDIR INCLUDEDIR DATADIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${_kind}}")
        set(TALVEN_PC_${_kind} "${CMAKE_INSTALL_${_kind}}")
    else()
        set(TALVEN_PC_${_kind} "\${prefix}/${CMAKE_INSTALL_${_kind}}")
    endif()
endforeach()
set(_talven_pc_files "${CMAKE_CURRENT_SOURCE_DIR}/cmake/talven.pc.in")
if(TARGET talven_device)
    list(APPEND _talven_pc_files "${CMAKE_CURRENT_SOURCE_DIR}/device/talven-device.pc.in"
                                 "${CMAKE_CURRENT_SOURCE_DIR}/device/talven-device-mbedtls.pc.in")
endif()
foreach(_in ${_talven_pc_files})
    get_filename_component(_name "${_in}" NAME_WE)
    configure_file("${_in}" "${CMAKE_CURRENT_BINARY_DIR}/${_name}.pc" @ONLY)
    install(FILES "${CMAKE_CURRENT_BINARY_DIR}/${_name}.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
        COMPONENT Development)
endforeach()

if(WIN32 AND MINGW)
    # For Microsoft's tools: lib /def:libtalven.def /machine:x64 /out:libtalven.lib
    install(FILES "$<TARGET_FILE_DIR:talven>/libtalven.def" DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        COMPONENT Development)
endif()
