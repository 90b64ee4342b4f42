# SPDX-License-Identifier: BSD-2-Clause
#
# The packages, one per install component, split as Debian splits a library and its programs:
#   zqr-encrypt      (tools)        the two tools, their man pages and documentation
#   libzqr-ice<N>    (runtime)      the shared library, N its SONAME's version
#   libzqr-ice-dev   (development)  headers, static library, the CMake and pkg-config files
# made with `cpack -G DEB`; on Windows `cpack -G ZIP` makes a ZIP file of the tools alone.
# Included from packaging/CMakeLists.txt with ZQR_INSTALL and ZQR_PACKAGE.
set(CPACK_PACKAGE_NAME ${package_name})
set(CPACK_PACKAGE_VENDOR "The ZQR_encrypt authors")
set(CPACK_PACKAGE_CONTACT "${ZQR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "encrypt and decrypt files with Thin-ICE under a built-in key")
set(CPACK_STRIP_FILES ON)
# Sets SOURCE_DATE_EPOCH, when the environment does not, and the library's dependencies while
# cpack runs; file(GENERATE) gives it the library's file.
set(ice_shared_file "")
if("ice_shared" IN_LIST ice_installed)
    set(ice_shared_file "$<TARGET_FILE:ice_shared>")
endif()
configure_file(cpack_project_config.cmake.in cpack_project_config.cmake.in @ONLY)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/cpack_project_config.cmake
     INPUT ${CMAKE_CURRENT_BINARY_DIR}/cpack_project_config.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack_project_config.cmake)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_COMPONENTS_ALL tools)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
    include(CPack)
    return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE ${package_name})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# The Debian architecture the build is for: dpkg's own in a native build, else the one the
# compiler's target triplet names. Where neither is known, ZQR_DEBIAN_ARCHITECTURE gives it;
# without it `cpack -G DEB` stops (see cpack_project_config.cmake.in).
set(ZQR_DEBIAN_ARCHITECTURE "" CACHE STRING
    "The Debian package's Architecture; empty: dpkg's natively, else from the compiler's target")
set(debian_architecture ${ZQR_DEBIAN_ARCHITECTURE})
find_program(DPKG dpkg)
if(NOT debian_architecture AND DPKG AND NOT CMAKE_CROSSCOMPILING)
    execute_process(COMMAND ${DPKG} --print-architecture OUTPUT_VARIABLE debian_architecture
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT debian_architecture)
    set(target_option)
    if(CMAKE_CXX_COMPILER_TARGET)
        set(target_option --target=${CMAKE_CXX_COMPILER_TARGET})
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${target_option} -dumpmachine
                    OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    include(${PROJECT_SOURCE_DIR}/cmake/debian_architecture.cmake)
    zqr_debian_architecture("${triplet}" debian_architecture)
    if(NOT debian_architecture)
        message(STATUS "No Debian architecture known for ${triplet}: set "
                "ZQR_DEBIAN_ARCHITECTURE to make a Debian package")
    endif()
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${debian_architecture})

# dpkg-shlibdeps only knows the libraries of the host's own architecture, and CPack needs `file`
# to run it, so a cross build, or one without them, names the libraries a package's programs link
# to without minimum versions.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(FILE_COMMAND file)
if(DPKG_SHLIBDEPS AND FILE_COMMAND AND NOT CMAKE_CROSSCOMPILING)
    set(shlibdeps ON)
else()
    set(shlibdeps OFF)
endif()
set(cxx_runtime_packages "libc6, libgcc-s1, libstdc++6")

# The tools link the static library, so the tools' package needs no library package.
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${package_name})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
ZQR_encrypt encrypts a file with the ICE block cipher at level 0 (Thin-ICE)
in ECB mode under a key built into the program; ZQR_decrypt reverses it.
The output has no header and the source is padded with zero bytes to a
multiple of 8. For compatibility with files in this format, not for new
secrets.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ${shlibdeps})
if(NOT shlibdeps)
    if(ZQR_STATIC_CXX_RUNTIME)
        set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libc6")
    else()
        set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${cxx_runtime_packages}")
    endif()
endif()
set(CPACK_COMPONENTS_ALL tools development)

set(library_description "The ice library implements the ICE block cipher (64-bit blocks) at every
level, Thin-ICE among them: single blocks and bulk ECB, on x86-64 with
AVX2, AVX-512 and GFNI paths chosen at run time, with keys wiped when
released. It has a C interface (ice/ice.h) and a C++ one (ice/ice.hpp).
For compatibility with data in ICE formats, not for new secrets.
")

if("ice_shared" IN_LIST ice_installed)
    set(runtime_package libzqr-ice${PROJECT_VERSION_MAJOR})
    list(APPEND CPACK_COMPONENTS_ALL runtime)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${runtime_package})
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "ICE block cipher library
${library_description}
This package holds the shared library.")
    # dpkg-shlibdeps runs over the library in cpack_project_config.cmake rather than through
    # CPack, whose scan of the library would also add maintainer scripts that call ldconfig;
    # the ldconfig trigger does that instead. shlibs and symbols tell dpkg-shlibdeps what a
    # program built against the library depends on.
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
    if(NOT shlibdeps)
        set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${cxx_runtime_packages}")
    endif()
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/shlibs
         "libzqr-ice ${PROJECT_VERSION_MAJOR} ${runtime_package} (>= ${PROJECT_VERSION})\n")
    # The symbols file without its comments.
    file(STRINGS ${ice_symbols_file} symbols REGEX "^[^#]")
    list(JOIN symbols "\n" symbols)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/symbols "${symbols}\n")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/shlibs
        ${CMAKE_CURRENT_BINARY_DIR}/debian/symbols ${CMAKE_CURRENT_BINARY_DIR}/debian/triggers)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${runtime_package} (= ${PROJECT_VERSION})")
endif()

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzqr-ice-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "ICE block cipher library - development files
${library_description}
This package holds the headers, the static library, and the files that
pkg-config (module zqr-ice) and CMake (package zqr-ice) read.")
include(CPack)
