# SPDX-License-Identifier: BSD-2-Clause
#
# The one place where this project hardens what it builds, on ELF targets with GCC or Clang:
# stack protector (strong), _FORTIFY_SOURCE=2 where the build optimises, full RELRO (relro and
# BIND_NOW) and position-independent executables.
#
# A distribution's own flags win: a feature that CXXFLAGS or LDFLAGS (as dpkg-buildflags exports
# them, landing in CMAKE_CXX_FLAGS and CMAKE_EXE_LINKER_FLAGS) already decide, for or against, is
# left to them, and _FORTIFY_SOURCE is left to a compiler that defines it itself. Included from
# the top-level CMakeLists.txt, so it applies to this project's targets only, never to those of a
# project that includes this one.
#
# Sets zqr_hardening to the features this build promises for its programs, for the packaging
# tests: pie, stack-protector, relro, bindnow, and fortify as a generator expression that is
# non-empty in the optimising configurations.
option(ZQR_HARDENING
       "Harden the build: stack protector, _FORTIFY_SOURCE, full RELRO, BIND_NOW, PIE" ON)

set(zqr_hardening)
if(NOT ZQR_HARDENING OR NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$"
   OR NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    return()
endif()

set(given_flags " ${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS} ")

if(NOT given_flags MATCHES "[ ]-f(no-)?stack-protector")
    add_compile_options(-fstack-protector-strong)
    list(APPEND zqr_hardening stack-protector)
endif()

# The sanitizers check the same calls more closely and do not see through the checked variants.
if(NOT given_flags MATCHES "_FORTIFY_SOURCE" AND NOT ZQR_SANITIZE AND NOT ZQR_FUZZ)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS -O2)
    check_cxx_source_compiles(
        "#ifdef _FORTIFY_SOURCE
        #error the compiler fortifies by itself
        #endif
        int main() { return 0; }"
        ZQR_COMPILER_LEAVES_FORTIFY_UNSET)
    unset(CMAKE_REQUIRED_FLAGS)
    if(ZQR_COMPILER_LEAVES_FORTIFY_UNSET)
        # glibc warns about _FORTIFY_SOURCE without optimisation, and -Werror makes that fatal.
        set(optimising $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
        add_compile_definitions($<${optimising}:_FORTIFY_SOURCE=2>)
        list(APPEND zqr_hardening $<${optimising}:fortify>)
    endif()
endif()

if(NOT given_flags MATCHES "-z[ ,]*(no)?relro")
    add_link_options(LINKER:-z,relro)
    list(APPEND zqr_hardening relro)
endif()
if(NOT given_flags MATCHES "-z[ ,]*(now|lazy)")
    add_link_options(LINKER:-z,now)
    list(APPEND zqr_hardening bindnow)
endif()

if(NOT given_flags MATCHES "[ ]-(no-?pie|pie|static-pie|fno-pie|fno-PIE|fpie|fPIE)[ ]")
    include(CheckPIESupported)
    check_pie_supported()
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    list(APPEND zqr_hardening pie)
endif()
