// SPDX-License-Identifier: BSD-2-Clause
//
// What the Windows implementation files share: handles, UTF-16 conversions, paths of open files.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "files.hpp"

namespace zqr::os {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

inline HANDLE handle_of(const File& file) {
    return reinterpret_cast<HANDLE>(file.handle());
}

inline File adopt(HANDLE handle) {
    return File(reinterpret_cast<std::intptr_t>(handle));
}

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

std::optional<FileInfo> info_of(HANDLE handle);

// The Error that a GetLastError() value stands for.
Error error_from(DWORD number);

// The full path an open file or folder has now, links resolved; empty when it cannot be had.
std::wstring final_path_of(HANDLE handle);

// `name` in the folder held open: the folder's path now, and the name after it.
std::wstring path_in(const File& folder, const NativeString& name);

// Cuts the open file to nothing.
bool empty_file(HANDLE handle);

}  // namespace zqr::os
