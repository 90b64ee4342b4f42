# SPDX-License-Identifier: BSD-2-Clause
#
# zqr_strip_notes(<target> <destination> <component>): a stripped installation of the ELF file that
# <target> installs into <destination> (`cmake --install --strip`, and CPack's) also drops the
# compiler's notes (.comment, .note), as Debian's dh_strip does; a static library, which CMake
# does not strip, loses its debug information too, keeping its symbols. Elsewhere it does nothing.
function(zqr_strip_notes target destination component)
    if(NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" OR NOT CMAKE_STRIP)
        return()
    endif()
    set(options --remove-section=.comment --remove-section=.note)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND options --strip-debug --enable-deterministic-archives)
    endif()
    list(JOIN options " " options)
    set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}")
    string(APPEND installed "/$<TARGET_FILE_NAME:${target}>")
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" ${options} \"${installed}\"
                    COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${component})
endfunction()
