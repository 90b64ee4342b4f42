# SPDX-License-Identifier: BSD-2-Clause
#
# The Debian architecture each compiler triplet packages for, vendor part or not; an unknown
# triplet gives none. Run as `cmake -P test_debian_architecture.cmake`.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/debian_architecture.cmake)

set(cases
    x86_64-linux-gnu=amd64 x86_64-pc-linux-gnu=amd64 x86_64-linux-gnux32=x32
    i686-linux-gnu=i386 i386-linux-gnu=i386 i586-pc-linux-gnu=i386
    aarch64-linux-gnu=arm64 aarch64-unknown-linux-gnu=arm64
    arm-linux-gnueabihf=armhf armv7l-unknown-linux-gnueabihf=armhf
    arm-linux-gnueabi=armel armv5tel-unknown-linux-gnueabi=armel
    s390x-linux-gnu=s390x s390x-ibm-linux-gnu=s390x
    powerpc64le-linux-gnu=ppc64el riscv64-linux-gnu=riscv64 mips64el-linux-gnuabi64=mips64el
    # Not Debian's Linux targets: no architecture.
    x86_64-w64-mingw32= i686-w64-mingw32= aarch64-apple-darwin= s390-linux-gnu= armeb-linux-gnueabi= armv7eb-linux-gnueabihf=)
set(failures 0)
foreach(case IN LISTS cases)
    string(REGEX MATCH "^([^=]*)=(.*)$" case "${case}")
    set(triplet "${CMAKE_MATCH_1}")
    set(expected "${CMAKE_MATCH_2}")
    zqr_debian_architecture(${triplet} architecture)
    if(NOT "${architecture}" STREQUAL "${expected}")
        message(SEND_ERROR "${triplet}: '${architecture}', expected '${expected}'")
        math(EXPR failures "${failures} + 1")
    endif()
endforeach()
if(failures EQUAL 0)
    list(LENGTH cases count)
    message(STATUS "${count} triplets, each with its Debian architecture")
endif()
