// SPDX-License-Identifier: BSD-2-Clause
//
// What the Windows implementation files share: handles, UTF-16 conversions, paths
// (paths_windows.cpp has them).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "files.hpp"

namespace zqr::os {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The longest path the system takes, in UTF-16 units, without its terminating zero.
constexpr std::size_t MAX_LONG_PATH = 32767;

inline HANDLE handle_of(const File& file) {
    return reinterpret_cast<HANDLE>(file.handle());
}

inline File adopt(HANDLE handle) {
    return File(reinterpret_cast<std::intptr_t>(handle));
}

// UTF-16 to and from WTF-8 (UTF-8 that also encodes unpaired surrogates), so that any name
// survives the trip both ways.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

std::optional<FileInfo> info_of(HANDLE handle);

// The Error that a GetLastError() value stands for.
Error error_from(DWORD number);

// ASCII letters compared without case, as the system compares the names it reserves.
bool same_letters(std::wstring_view a, std::wstring_view b);

// Whether a path begins with a drive, `C:`.
bool is_drive(std::wstring_view path);

// The length of a full path's root, its separator included: `C:\`, `\\?\C:\`, `\\server\share\`,
// `\\?\UNC\server\share\`, `\\?\Volume{...}\`; 0 when the path has none.
std::size_t root_length(std::wstring_view path);

// The full path the system makes of `path`: taken relative to the working folder, or to a drive's
// own current folder (`C:name`), `.` and `..` taken out, `/` made `\`. Empty when there is none.
std::wstring full_path(const std::wstring& path);

// The long form of a full path (`\\?\C:\...`, `\\?\UNC\...`): no length limit, and taken as
// it is.
std::wstring long_form(const std::wstring& full);

// A typed path (WTF-8) as the system reads it, in its long form; empty when there is none. Every
// path the tools open is taken so, whatever its length.
std::wstring system_path(std::string_view typed);

// The file that an existing path leads to through symbolic links and junctions; the path itself
// when nothing is there; empty when something is there whose path cannot be had.
std::wstring resolved_path(const std::wstring& path);

// The full path an open file or folder has now (`\\?\C:\...`, `\\?\UNC\...`), links resolved;
// empty when it cannot be had.
std::wstring final_path_of(HANDLE handle);

// `name` in the folder held open: the folder's path now, and the name after it. Empty when the
// folder's path cannot be had, never a guess: every call given an empty path fails.
std::wstring path_in(const File& folder, const NativeString& name);

// Cuts the open file to nothing.
bool empty_file(HANDLE handle);

}  // namespace zqr::os
