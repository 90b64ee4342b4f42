// SPDX-License-Identifier: BSD-2-Clause
//
// Names on Windows: a name reaches the system as the UTF-16 it was given, carried as WTF-8 between
// (paths_windows.cpp). A path is read once as the system reads it (GetFullPathNameW), then used
// in its long form (`\\?\`), which has no length limit and which the system takes as it is. The
// system resolves symbolic links as it opens a path, so a walk never meets one.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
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

// Characters no file name may hold, besides the control characters.
constexpr std::wstring_view RESERVED_CHARACTERS = L"<>:\"|?*";

// Names that stand for a device in every folder, whatever extension follows; the last six with
// superscript digits.
constexpr std::array<std::wstring_view, 32> DEVICE_NAMES = {
    L"CON",       L"PRN",       L"AUX",       L"NUL",      L"CONIN$", L"CONOUT$",   L"COM0",
    L"COM1",      L"COM2",      L"COM3",      L"COM4",     L"COM5",   L"COM6",      L"COM7",
    L"COM8",      L"COM9",      L"LPT0",      L"LPT1",     L"LPT2",   L"LPT3",      L"LPT4",
    L"LPT5",      L"LPT6",      L"LPT7",      L"LPT8",     L"LPT9",   L"COM\u00B9", L"COM\u00B2",
    L"COM\u00B3", L"LPT\u00B9", L"LPT\u00B2", L"LPT\u00B3"};

bool is_device_name(std::wstring_view stem) {
    return std::any_of(DEVICE_NAMES.begin(), DEVICE_NAMES.end(),
                       [stem](std::wstring_view name) { return same_letters(stem, name); });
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

// Opens a folder; nothing when `path` leads to anything else, such as a volume itself.
File open_folder(const std::wstring& path, DWORD extra_flags) {
    File folder =
        adopt(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | extra_flags, nullptr));
    const auto info = folder.is_open() ? folder.info() : std::nullopt;
    if (!info || info->kind != Kind::directory) {
        return File();
    }
    return folder;
}

// Marks an open file for deletion once its last handle closes, or keeps it again.
bool set_doomed(HANDLE handle, bool doomed) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = doomed ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// The last name of an open file, as it was opened.
std::wstring name_of_open(HANDLE handle) {
    constexpr std::size_t header = offsetof(FILE_NAME_INFO, FileName);
    std::wstring buffer((header + (MAX_LONG_PATH + 1) * sizeof(wchar_t)) / sizeof(wchar_t), L'\0');
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, info,
                                      static_cast<DWORD>(buffer.size() * sizeof(wchar_t)))) {
        return {};
    }
    const std::wstring_view path(info->FileName, info->FileNameLength / sizeof(wchar_t));
    const std::size_t separator = path.find_last_of(L'\\');
    return std::wstring(separator == std::wstring_view::npos ? path : path.substr(separator + 1));
}

}  // namespace

NativeString native_path(const char* path) {
    return widen(path);
}

NameForm name_form(const char* path) {
    const std::wstring wide = widen(path);
    const std::size_t separator = wide.find_last_of(L"\\/");
    const std::size_t start = separator != std::wstring::npos ? separator + 1
                              : is_drive(wide)                ? 2
                                                              : 0;
    const std::wstring_view name = std::wstring_view(wide).substr(start);
    if (name.empty()) {
        return NameForm::as_is;  // a folder's path, which the rest refuses
    }
    const auto reserved = [](wchar_t c) {
        return c < L' ' || RESERVED_CHARACTERS.find(c) != std::wstring_view::npos;
    };
    if (std::any_of(name.begin(), name.end(), reserved)) {
        return NameForm::invalid;
    }
    // The system reads a device's name up to the first dot, less the spaces before it.
    std::wstring_view stem = name.substr(0, name.find(L'.'));
    stem = stem.substr(0, stem.find_last_not_of(L' ') + 1);
    if (is_device_name(stem)) {
        return name == stem && same_letters(name, L"NUL") ? NameForm::null_device
                                                          : NameForm::device;
    }
    if (name.back() == L'.' || name.back() == L' ') {
        return NameForm::altered;
    }
    return NameForm::as_is;
}

PathParts split_path(const NativeString& path) {
    if (path.empty()) {
        return {};
    }
    const std::wstring full = full_path(path);
    const std::wstring resolved = full.empty() ? std::wstring() : resolved_path(long_form(full));
    const std::size_t root = root_length(resolved);
    const std::size_t separator = resolved.find_last_of(L'\\');
    if (root == 0 || separator == std::wstring::npos || separator + 1 < root ||
        separator + 1 == resolved.size()) {
        return {};  // no root to start from, or no name after it
    }
    // A root keeps its separator: without it, `\\?\E:` would name the volume, not its folder.
    return {resolved.substr(0, std::max(separator, root)), {resolved.substr(separator + 1)}};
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
        const std::wstring path = path_in(folder, name);
        return path.empty() ? File() : open_folder(path, FILE_FLAG_OPEN_REPARSE_POINT);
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

bool devices_by_path() {
    return true;
}

File open_device(const char* path) {
    return adopt(CreateFileW(system_path(path).c_str(), GENERIC_WRITE, SHARE_ALL, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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
            // Marked for deletion until give_name(): however the process ends, even killed, the
            // system deletes the file with its last handle. A file system that cannot mark it
            // gets it with its name.
            made = {adopt(handle), set_doomed(handle, true) ? std::wstring() : std::move(name)};
            return Error::none;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            return error_from(error);
        }
    }
    return Error::exists;
}

bool give_name(const File& /*folder*/, const NativeString& /*beside*/, const File& file,
               NativeString& name) {
    if (!name.empty()) {
        return true;
    }
    std::wstring kept = name_of_open(handle_of(file));
    if (kept.empty() || !set_doomed(handle_of(file), false)) {
        return false;
    }
    name = std::move(kept);
    return true;
}

Error link_file(const File& /*file*/, const File& /*folder*/, const NativeString& /*name*/) {
    return Error::unsupported;  // a private file keeps the name it was made with (give_name)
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
    if (source.empty() || target.empty()) {
        return Error::other;
    }
    if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // A new name: moved, written through to the disk.
        return MoveFileExW(source.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                   ? Error::none
                   : error_from(GetLastError());
    }
    // ReplaceFileW keeps the replaced file's attributes, security and streams. Another process
    // holding the old file is found out first: Wine's ReplaceFileW moves the old file to a name of
    // its own (rfXXXX.tmp) before anything else, and leaves that name behind when it cannot.
    const HANDLE old = CreateFileW(target.c_str(), DELETE, SHARE_ALL, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (old == INVALID_HANDLE_VALUE) {
        return error_from(GetLastError());
    }
    CloseHandle(old);
    if (ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr)) {
        return Error::none;
    }
    const DWORD error = GetLastError();
    // With no backup name, these two leave the old file deleted, or under a name of the system's
    // choosing, and the new one under its own name. Every other failure leaves both files where
    // they were (ERROR_UNABLE_TO_REMOVE_REPLACED among them).
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        return Error::target_gone;
    }
    return error_from(error);
}

bool refusal_may_pass(Error error) {
    return error == Error::denied || error == Error::busy;
}

bool remove(const File& folder, const NativeString& name) {
    const std::wstring path = path_in(folder, name);
    return !path.empty() && DeleteFileW(path.c_str()) != 0;
}

}  // namespace zqr::os
