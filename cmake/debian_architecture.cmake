# SPDX-License-Identifier: BSD-2-Clause
#
# The Debian architecture of the machine a compiler builds for, from the GNU triplet it reports
# (`-dumpmachine`, vendor part optional): zqr_debian_architecture(<triplet> <variable>) sets the
# variable to the architecture's name, or to the empty string for a triplet it does not know.
set(zqr_debian_architectures
    "^x86_64(-[^-]+)?-linux-gnu$=amd64"
    "^x86_64(-[^-]+)?-linux-gnux32$=x32"
    "^i[3-6]86(-[^-]+)?-linux-gnu$=i386"
    "^aarch64(-[^-]+)?-linux-gnu$=arm64"
    "^arm[^-]*eb(-[^-]+)?-linux-=" # big-endian ARM, which Debian does not build for
    "^arm[^-]*(-[^-]+)?-linux-gnueabihf$=armhf"
    "^arm[^-]*(-[^-]+)?-linux-gnueabi$=armel"
    "^s390x(-[^-]+)?-linux-gnu$=s390x"
    "^powerpc64le(-[^-]+)?-linux-gnu$=ppc64el"
    "^riscv64(-[^-]+)?-linux-gnu$=riscv64"
    "^mips64el(-[^-]+)?-linux-gnuabi64$=mips64el")

function(zqr_debian_architecture triplet variable)
    foreach(pair IN LISTS zqr_debian_architectures)
        string(REGEX MATCH "^(.*)=([^=]*)$" pair "${pair}")
        set(pattern "${CMAKE_MATCH_1}")
        set(architecture "${CMAKE_MATCH_2}")
        if(triplet MATCHES "${pattern}")
            set(${variable} "${architecture}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${variable} "" PARENT_SCOPE)
endfunction()
