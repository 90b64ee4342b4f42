/* SPDX-License-Identifier: BSD-2-Clause
 *
 * ICE_API marks the functions of ice.h and ice.hpp that the shared library exports. The library,
 * shared and static alike, is built with hidden visibility, so nothing else of it is exported: not
 * its internals from the shared library, and nothing at all from a program or another shared
 * library that links the static one.
 *
 * - Building the shared library (its build defines ICE_EXPORTS): default visibility on ELF
 *   systems, dllexport on Windows.
 * - Linking the DLL on Windows (ICE_SHARED, which the CMake target ice::ice_shared passes on):
 *   dllimport, which saves a jump through a stub at every call.
 * - Otherwise nothing: the static library, or the shared one on ELF systems.
 *
 * Valid C99 and C++. A build may define ICE_API itself.
 */
#ifndef ICE_API_H
#define ICE_API_H

#ifndef ICE_API
#if defined(ICE_EXPORTS)
#if defined(_WIN32)
#define ICE_API __declspec(dllexport)
#else
#define ICE_API __attribute__((visibility("default")))
#endif
#elif defined(_WIN32) && defined(ICE_SHARED)
#define ICE_API __declspec(dllimport)
#else
#define ICE_API
#endif
#endif

#endif /* ICE_API_H */
