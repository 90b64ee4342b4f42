# SPDX-License-Identifier: BSD-2-Clause
#
# GoogleTest for the tests: the one installed on the system (Debian's libgtest-dev), or one built
# here from its sources (Debian's googletest package keeps them in /usr/src/googletest), before
# this project's warning flags apply. ZQR_GOOGLETEST_FROM_SOURCE chooses; AUTO builds it from
# source when cross-compiling, since the installed one is built for the host, and when the
# installed one is missing or does not link with this build's compiler and flags, as with
# -stdlib=libc++ against a GoogleTest built for libstdc++.
set(ZQR_GOOGLETEST_FROM_SOURCE AUTO CACHE STRING
    "Build GoogleTest from ZQR_GOOGLETEST_SOURCE_DIR: ON, OFF, or AUTO (when cross-compiling or when the installed one does not link)")
set_property(CACHE ZQR_GOOGLETEST_FROM_SOURCE PROPERTY STRINGS AUTO ON OFF)
set(ZQR_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build")

set(googletest_from_source ${ZQR_GOOGLETEST_FROM_SOURCE})
if(googletest_from_source STREQUAL "AUTO")
    if(CMAKE_CROSSCOMPILING)
        set(googletest_from_source ON)
        set(googletest_reason "cross-compiling")
    else()
        # In a folder of its own: the installed GoogleTest's imported targets would clash with the
        # ones built from source.
        add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/googletest_probe googletest_probe)
        if(installed_googletest_links)
            set(googletest_from_source OFF)
        else()
            set(googletest_from_source ON)
            set(googletest_reason "the installed one is missing or does not link with this build")
        endif()
    endif()
endif()

if(googletest_from_source)
    if(NOT EXISTS ${ZQR_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
        message(FATAL_ERROR "No GoogleTest sources in ZQR_GOOGLETEST_SOURCE_DIR "
                "(${ZQR_GOOGLETEST_SOURCE_DIR}): install Debian's googletest package, point "
                "ZQR_GOOGLETEST_SOURCE_DIR at a copy, or build without tests (-DZQR_TESTS=OFF)")
    endif()
    if(googletest_reason)
        message(STATUS "GoogleTest: built from ${ZQR_GOOGLETEST_SOURCE_DIR} (${googletest_reason})")
    else()
        message(STATUS "GoogleTest: built from ${ZQR_GOOGLETEST_SOURCE_DIR}")
    endif()
    set(BUILD_GMOCK OFF)
    set(INSTALL_GTEST OFF)
    add_subdirectory(${ZQR_GOOGLETEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL SYSTEM)
    # GCC 12 reports false -Wrestrict positives inside GoogleTest; its warnings are not ours.
    target_compile_options(gtest PRIVATE -w)
    target_compile_options(gtest_main PRIVATE -w)
else()
    find_package(GTest REQUIRED)
    message(STATUS "GoogleTest: the installed one, ${GTest_DIR}")
endif()
