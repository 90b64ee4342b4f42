# SPDX-License-Identifier: BSD-2-Clause
#
# What another build finds the installed library by, in the development component: the CMake
# package zqr-ice (lib/.../cmake/zqr-ice) and the pkg-config module zqr-ice
# (lib/.../pkgconfig/zqr-ice.pc). Neither is named `ice`, which X11's libICE takes (ice.pc).
# Included from packaging/CMakeLists.txt with ZQR_INSTALL; cipher/CMakeLists.txt sets
# ice_installed and ice_default_kind.
include(CMakePackageConfigHelpers)

set(ice_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zqr-ice)
install(EXPORT zqr-iceTargets NAMESPACE ice:: DESTINATION ${ice_package_dir}
        COMPONENT development)
configure_package_config_file(zqr-iceConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/zqr-iceConfig.cmake
                              INSTALL_DESTINATION ${ice_package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zqr-iceConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zqr-iceConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/zqr-iceConfigVersion.cmake
        DESTINATION ${ice_package_dir} COMPONENT development)

# pkg-config: what a C program links besides the library is the C++ runtime, the libraries that
# the C++ compiler links and the C compiler does not (libstdc++ and libm; or libc++, whose static
# library holds its ABI library too). With the shared library installed they are private, needed
# only with --static; a static library alone needs them always.
set(runtime_libraries ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_ITEM runtime_libraries ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_DUPLICATES runtime_libraries)
list(TRANSFORM runtime_libraries PREPEND " -l")
list(JOIN runtime_libraries "" runtime_libraries)
if("ice_shared" IN_LIST ice_installed)
    set(pc_libs "")
    set(pc_libs_private "${runtime_libraries}")
else()
    set(pc_libs "${runtime_libraries}")
    set(pc_libs_private "")
endif()
# The prefix is the one installed into (`cmake --install --prefix`, or /usr in the packages), so
# it is written when installing; the folders below it are known now.
set(pc_prefix "@pc_prefix@")
foreach(kind lib include)
    string(TOUPPER ${kind} upper)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${upper}DIR}")
        set(pc_${kind}dir "${CMAKE_INSTALL_${upper}DIR}")
    else()
        set(pc_${kind}dir "\${prefix}/${CMAKE_INSTALL_${upper}DIR}")
    endif()
endforeach()
configure_file(zqr-ice.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zqr-ice.pc.in @ONLY)
set(pc_destination "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(NOT IS_ABSOLUTE "${pc_destination}")
    set(pc_destination "\${CMAKE_INSTALL_PREFIX}/${pc_destination}")
endif()
# Each install makes its own .pc in a folder of its own, since installs from one build may run at
# once (the tests install into several prefixes side by side, cpack into another).
install(CODE "set(pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
string(RANDOM LENGTH 16 pc_run)
set(pc_folder \"${CMAKE_CURRENT_BINARY_DIR}/installed/\${pc_run}\")
configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/zqr-ice.pc.in\" \"\${pc_folder}/zqr-ice.pc\" @ONLY)
file(INSTALL DESTINATION \"${pc_destination}\" TYPE FILE FILES \"\${pc_folder}/zqr-ice.pc\")
file(REMOVE_RECURSE \"\${pc_folder}\")" COMPONENT development)
