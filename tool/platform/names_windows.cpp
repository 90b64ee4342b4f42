// SPDX-License-Identifier: BSD-2-Clause
//
// Names on Windows: names stay UTF-16 from the command line to the system. The system resolves
// symbolic links as it takes a path apart, so a walk never meets one.
#include <algorithm>
#include <string>
#include <utility>

#include "names.hpp"
#include "windows.hpp"

namespace zqr::os {
namespace {

// How much of an output's name its private file's name keeps, in UTF-16 units: within any file
// system's limit on a name, also where each unit may take three bytes (UTF-8, as under Wine).
constexpr std::size_t NAME_KEPT = 64;

// Hidden names end so, and say what the file is should one ever be left behind.
constexpr std::wstring_view PRIVATE_SUFFIX = L".zqr-partial";

// A path's folder and last component, split at its last slash or backslash.
std::wstring parent_of(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        return L".";
    }
    return path.substr(0, separator == 0 ? 1 : separator);
}

std::wstring name_of(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

// The file a path leads to through symbolic links, where it exists.
std::wstring final_path(const std::wstring& path) {
    const HANDLE handle = CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return path;
    }
    std::wstring resolved = final_path_of(handle);
    CloseHandle(handle);
    return resolved.empty() ? path : resolved;
}

// `.<name>.<pid>-<attempt>.zqr-partial`, the name cut to NAME_KEPT units where needed, and never
// between the two halves of a surrogate pair.
std::wstring hidden_name(const std::wstring& beside, int attempt) {
    std::wstring tail = L".";
    tail.append(std::to_wstring(GetCurrentProcessId())).append(L"-");
    tail.append(std::to_wstring(attempt)).append(PRIVATE_SUFFIX);
    std::size_t keep = std::min(beside.size(), NAME_KEPT);
    if (keep > 0 && keep < beside.size() && IS_HIGH_SURROGATE(beside[keep - 1])) {
        --keep;
    }
    std::wstring name = L".";
    name.append(beside, 0, keep).append(tail);
    return name;
}

File open_folder(const std::wstring& path, DWORD extra_flags) {
    return adopt(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | extra_flags, nullptr));
}

}  // namespace

std::wstring path_in(const File& folder, const NativeString& name) {
    return final_path_of(handle_of(folder)) + L"\\" + name;
}

NativeString native_path(const char* path) {
    return widen(path);
}

PathParts split_path(const NativeString& path) {
    if (path.empty()) {
        return {};
    }
    const std::wstring resolved = final_path(path);
    return {parent_of(resolved), {name_of(resolved)}};
}

File open_start(const PathParts& parts, const File* /*base*/) {
    if (parts.start.empty()) {
        return File();
    }
    return open_folder(parts.start, 0);
}

std::optional<FileInfo> info_at(const File& folder, const NativeString& name) {
    const HANDLE handle =
        CreateFileW(path_in(folder, name).c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const auto info = info_of(handle);
    CloseHandle(handle);
    return info;
}

std::optional<NativeString> read_link(const File& /*folder*/, const NativeString& /*name*/) {
    return std::nullopt;
}

File open_existing(const File& folder, const NativeString& name, Access access) {
    if (access == Access::folder) {
        return open_folder(path_in(folder, name), FILE_FLAG_OPEN_REPARSE_POINT);
    }
    const DWORD wanted = access == Access::read       ? GENERIC_READ
                         : access == Access::metadata ? FILE_READ_ATTRIBUTES
                                                      : GENERIC_WRITE;
    return adopt(CreateFileW(path_in(folder, name).c_str(), wanted, SHARE_ALL, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool kernel_links(const File& /*folder*/) {
    return false;
}

File open_through(const File& /*folder*/, const NativeString& /*name*/, Access /*access*/) {
    return File();
}

bool may_write(const File& folder, const NativeString& name) {
    const DWORD attributes = GetFileAttributesW(path_in(folder, name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

Error create_private_file(const File& folder, const NativeString& beside,
                          std::uint32_t /*permissions*/, PrivateFile& made) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring name = hidden_name(beside, attempt);
        const HANDLE handle =
            CreateFileW(path_in(folder, name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            made = {adopt(handle), std::move(name)};
            return Error::none;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            return error_from(error);
        }
    }
    return Error::exists;
}

bool give_name(const File& /*folder*/, const NativeString& /*beside*/, const File& /*file*/,
               NativeString& name) {
    return !name.empty();  // private files on Windows are named from the start
}

Error link_file(const File& /*file*/, const File& /*folder*/, const NativeString& /*name*/) {
    return Error::unsupported;  // private files on Windows are named from the start
}

Error link_name(const File& /*folder*/, const NativeString& /*from*/, const NativeString& /*to*/) {
    return Error::unsupported;
}

Error exchange(const File& /*folder*/, const NativeString& /*a*/, const NativeString& /*b*/) {
    return Error::unsupported;
}

Error rename_over(const File& folder, const NativeString& from, const NativeString& to) {
    const std::wstring source = path_in(folder, from);
    const std::wstring target = path_in(folder, to);
    // ReplaceFileW keeps the replaced file's attributes, security and streams; a new name just
    // moves, written through to the disk.
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                         nullptr, nullptr)) {
            return Error::none;
        }
    } else if (MoveFileExW(source.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Error::none;
    }
    return error_from(GetLastError());
}

bool remove(const File& folder, const NativeString& name) {
    return DeleteFileW(path_in(folder, name).c_str()) != 0;
}

}  // namespace zqr::os
