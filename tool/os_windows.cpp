// SPDX-License-Identifier: BSD-2-Clause
//
// The tools' primitives on Windows: wide-character Win32 calls throughout, so that any file name
// works and no C runtime text mode touches the data. Names stay UTF-16 from the command line to
// the system; only messages are UTF-8.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "os.hpp"

namespace zqr::os {
namespace {

// One ReadFile or WriteFile call moves at most this much (their counts are 32-bit).
constexpr std::size_t MAX_TRANSFER = std::size_t{1} << 30;

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// How much of an output's name its private file's name keeps, in UTF-16 units: within any file
// system's limit on a name, also where each unit may take three bytes (UTF-8, as under Wine).
constexpr std::size_t NAME_KEPT = 64;

// Hidden names end so, and say what the file is should one ever be left behind.
constexpr std::wstring_view PRIVATE_SUFFIX = L".zqr-partial";

HANDLE handle_of(const File& file) {
    return reinterpret_cast<HANDLE>(file.handle());
}

File adopt(HANDLE handle) {
    return File(reinterpret_cast<std::intptr_t>(handle));
}

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
    return wide;
}

std::string narrow(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length,
                        nullptr, nullptr);
    return utf8;
}

std::optional<FileInfo> info_of(HANDLE handle) {
    FileInfo info;
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        info.kind = Kind::other;
        return info;  // a console, a pipe, a device: no identity worth comparing
    }
    BY_HANDLE_FILE_INFORMATION details{};
    if (!GetFileInformationByHandle(handle, &details)) {
        return std::nullopt;
    }
    info.kind = (details.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::directory
                                                                           : Kind::regular;
    info.size = (std::uint64_t{details.nFileSizeHigh} << 32) | details.nFileSizeLow;
    info.volume = details.dwVolumeSerialNumber;
    info.index = (std::uint64_t{details.nFileIndexHigh} << 32) | details.nFileIndexLow;
    info.permissions = (details.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    return info;
}

// --- Paths ---------------------------------------------------------------------------------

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

// The full path an open file or folder has now, links resolved; empty when it cannot be had.
std::wstring final_path_of(HANDLE handle) {
    std::wstring resolved(MAX_PATH, L'\0');
    DWORD length =
        GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()), 0);
    if (length >= resolved.size()) {
        resolved.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle, resolved.data(),
                                           static_cast<DWORD>(resolved.size()), 0);
    }
    if (length == 0 || length >= resolved.size()) {
        return {};
    }
    resolved.resize(length);
    return resolved;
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

// `name` in the folder held open: the folder's path now, and the name after it.
std::wstring path_in(const File& folder, const NativeString& name) {
    return final_path_of(handle_of(folder)) + L"\\" + name;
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

// --- Interruption ------------------------------------------------------------------------

// What a console event undoes. The event's handler runs on a thread of its own, so the record is
// read and changed only under this lock, which InterruptionsHeld takes too.
std::recursive_mutex undo_lock;
enum class Undo { nothing, remove, empty };
Undo undo = Undo::nothing;
std::wstring undo_path;      // the file to remove
HANDLE undo_file = nullptr;  // the file to empty
bool run_succeeded = false;

bool empty_file(HANDLE handle) {
    FILE_END_OF_FILE_INFO end{};
    return SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end) != 0;
}

// Runs when Ctrl-C or Ctrl-Break is pressed or the console is closed. Returning FALSE lets the
// default handler end the process; TRUE keeps it, once the run has succeeded.
BOOL WINAPI on_console_event(DWORD /*event*/) {
    const std::lock_guard lock(undo_lock);
    if (run_succeeded) {
        return TRUE;
    }
    switch (undo) {
        case Undo::nothing:
            break;
        case Undo::remove:
            // The file is open with delete sharing, so it goes as soon as the process ends.
            DeleteFileW(undo_path.c_str());
            break;
        case Undo::empty:
            empty_file(undo_file);
            break;
    }
    undo = Undo::nothing;
    return FALSE;
}

}  // namespace

bool same_file(const FileInfo& a, const FileInfo& b) {
    return a.kind != Kind::other && b.kind != Kind::other && a.volume == b.volume &&
           a.index == b.index;
}

// --- File ----------------------------------------------------------------------------------

std::optional<std::size_t> File::read_full(std::uint8_t* data, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
        DWORD got = 0;
        const auto wanted = static_cast<DWORD>(std::min(size - done, MAX_TRANSFER));
        if (!ReadFile(handle_of(*this), data + done, wanted, &got, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
                break;  // the writer closed its end
            }
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

bool File::write_all(const std::uint8_t* data, std::size_t size) const {
    while (size > 0) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min(size, MAX_TRANSFER));
        if (!WriteFile(handle_of(*this), data, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool File::close() {
    if (!is_open()) {
        return true;
    }
    return CloseHandle(reinterpret_cast<HANDLE>(release())) != 0;
}

std::optional<FileInfo> File::info() const {
    return info_of(handle_of(*this));
}

// --- Process -------------------------------------------------------------------------------

void prepare_process() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

std::vector<std::string> command_line(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(narrow(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

void print(std::string_view text, Channel channel) {
    const HANDLE out =
        GetStdHandle(channel == Channel::standard_error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
        // A console shows UTF-16; anything else (a file, a pipe) gets the UTF-8 bytes.
        const std::wstring wide = widen(text);
        DWORD written = 0;
        WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written == 0) {
            return;
        }
        text.remove_prefix(written);
    }
}

std::optional<FileInfo> standard_output_info() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    return info_of(out);
}

InterruptionsHeld::InterruptionsHeld() {
    undo_lock.lock();
}

InterruptionsHeld::~InterruptionsHeld() {
    undo_lock.unlock();
}

void Cleanup::remove(const File& folder, const NativeString& name) {
    std::wstring path = path_in(folder, name);
    const std::lock_guard lock(undo_lock);
    undo_path = std::move(path);
    undo = Undo::remove;
}

void Cleanup::empty(const File& file) {
    const std::lock_guard lock(undo_lock);
    undo_file = handle_of(file);
    undo = Undo::empty;
}

void Cleanup::disarm() {
    const std::lock_guard lock(undo_lock);
    undo = Undo::nothing;
}

void Cleanup::succeeded() {
    const std::lock_guard lock(undo_lock);
    run_succeeded = true;
}

// --- Sources -------------------------------------------------------------------------------

std::optional<Source> open_source(const char* path) {
    const HANDLE handle =
        CreateFileW(widen(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;  // a folder cannot be opened this way either
    }
    return source_from(adopt(handle));
}

std::optional<FileInfo> look_up(const char* path) {
    const std::wstring wide = widen(path);
    if (wide.empty()) {
        return std::nullopt;
    }
    const HANDLE handle = CreateFileW(wide.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const auto info = info_of(handle);
    CloseHandle(handle);
    return info;
}

// --- Outputs -------------------------------------------------------------------------------

std::optional<int> descriptor_named(const char* /*path*/) {
    return std::nullopt;  // Windows names no descriptor of its own as a path
}

File duplicate_descriptor(int /*number*/) {
    return File();
}

std::optional<Location> resolve_output(const char* path) {
    std::wstring wide = widen(path);
    if (wide.empty()) {
        return std::nullopt;
    }
    wide = final_path(wide);
    Location location{
        adopt(CreateFileW(parent_of(wide).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)),
        name_of(wide)};
    if (!location.folder.is_open() || location.name.empty()) {
        return std::nullopt;
    }
    return location;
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

bool may_write(const File& folder, const NativeString& name) {
    const DWORD attributes = GetFileAttributesW(path_in(folder, name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

File open_existing(const File& folder, const NativeString& name, Access access) {
    return adopt(CreateFileW(path_in(folder, name).c_str(),
                             access == Access::read ? GENERIC_READ : GENERIC_WRITE, SHARE_ALL,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

File open_stream(const char* path) {
    return adopt(CreateFileW(widen(path).c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
}

Result create_private_file(const File& folder, const NativeString& beside, PrivateFile& made) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring name = hidden_name(beside, attempt);
        const HANDLE handle =
            CreateFileW(path_in(folder, name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            made = {adopt(handle), std::move(name)};
            return Result::done;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            return error == ERROR_ACCESS_DENIED ? Result::refused : Result::failed;
        }
    }
    return Result::failed;
}

bool give_name(const File& /*folder*/, const NativeString& /*beside*/, const File& /*file*/,
               NativeString& name) {
    return !name.empty();  // private files on Windows are named from the start
}

bool names_file(const File& folder, const NativeString& name, const FileInfo& info) {
    const auto now = info_at(folder, name);
    return now && same_file(*now, info);
}

Result rename_over(const File& folder, const NativeString& from, const NativeString& to) {
    const std::wstring source = path_in(folder, from);
    const std::wstring target = path_in(folder, to);
    // ReplaceFileW keeps the replaced file's attributes, security and streams; a new name just
    // moves, written through to the disk.
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                         nullptr, nullptr)) {
            return Result::done;
        }
    } else if (MoveFileExW(source.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Result::done;
    }
    const DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                   error == ERROR_UNABLE_TO_REMOVE_REPLACED
               ? Result::refused
               : Result::failed;
}

bool remove(const File& folder, const NativeString& name) {
    return DeleteFileW(path_in(folder, name).c_str()) != 0;
}

std::uint32_t new_output_permissions(std::uint32_t source_permissions) {
    return source_permissions;
}

bool set_permissions(const File& /*file*/, std::uint32_t /*permissions*/) {
    return true;  // a new file takes its folder's security, as any new file does
}

void copy_metadata(const File& folder, const NativeString& name, const File& to) {
    // ReplaceFileW carries the replaced file's security over; its attributes (hidden, archive,
    // not indexed...) are set here as well, since not every implementation of it keeps them.
    const DWORD attributes = GetFileAttributesW(path_in(folder, name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    FILE_BASIC_INFO basic{};
    basic.FileAttributes =
        attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (basic.FileAttributes == 0) {
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    SetFileInformationByHandle(handle_of(to), FileBasicInfo, &basic, sizeof basic);
}

void start_writeback(const File& /*file*/, std::uint64_t /*offset*/, std::uint64_t /*length*/) {}

void wait_for_writeback(const File& /*file*/, std::uint64_t /*offset*/, std::uint64_t /*length*/) {}

bool flush(const File& file) {
    // Only files on disk: flushing a pipe would wait for its reader.
    return GetFileType(handle_of(file)) != FILE_TYPE_DISK || FlushFileBuffers(handle_of(file)) != 0;
}

bool flush_folder(const File& /*folder*/) {
    return true;  // the rename was written through
}

bool truncate(const File& file) {
    return empty_file(handle_of(file));
}

}  // namespace zqr::os
