// SPDX-License-Identifier: BSD-2-Clause
//
// Open files on Windows: wide-character Win32 calls throughout, so that any file name works and no
// C runtime text mode touches the data.
#include <algorithm>

#include "files.hpp"
#include "windows.hpp"

namespace zqr::os {
namespace {

// One ReadFile or WriteFile call moves at most this much (their counts are 32-bit).
constexpr std::size_t MAX_TRANSFER = std::size_t{1} << 30;

}  // namespace

// Handles that are not disk files get kind `other` with volume and index left at 0, and no further
// query is made.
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
    // The size, index and volume come from 32-bit fields. The halves are joined: high 1 and low 5
    // give 2^32 + 5.
    info.size = (std::uint64_t{details.nFileSizeHigh} << 32) | details.nFileSizeLow;
    info.volume = details.dwVolumeSerialNumber;
    info.index = (std::uint64_t{details.nFileIndexHigh} << 32) | details.nFileIndexLow;
    // Windows has no mode bits here, so they are made up from the read-only attribute: 0444 when
    // it is set, else 0666. `owner` and `group` stay 0.
    info.permissions = (details.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    info.links = details.nNumberOfLinks;
    info.flags = details.dwFileAttributes;
    return info;
}

// Maps Win32 error codes to the tool's kinds; codes not listed become `other`.
Error error_from(DWORD number) {
    switch (number) {
        case ERROR_SUCCESS:
            return Error::none;
        case ERROR_ACCESS_DENIED:
            return Error::denied;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return Error::exists;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return Error::missing;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        // A replace whose old file could not be removed is reported as in use.
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
            return Error::busy;
        case ERROR_NOT_SAME_DEVICE:
            return Error::other_volume;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
            return Error::unsupported;
        default:
            return Error::other;
    }
}

// A zeroed FILE_END_OF_FILE_INFO sets the end of the file at offset 0, which empties it.
bool empty_file(HANDLE handle) {
    FILE_END_OF_FILE_INFO end{};
    return SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end) != 0;
}

// Both kinds must differ from `other`. Consoles, pipes and devices all carry volume and index 0
// and would otherwise look like one file.
bool same_file(const FileInfo& a, const FileInfo& b) {
    return a.kind != Kind::other && b.kind != Kind::other && a.volume == b.volume &&
           a.index == b.index;
}

std::optional<std::size_t> File::read_full(std::uint8_t* data, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
        DWORD got = 0;
        const auto wanted = static_cast<DWORD>(std::min(size - done, MAX_TRANSFER));
        if (!ReadFile(handle_of(*this), data + done, wanted, &got, nullptr)) {
            const DWORD error = GetLastError();
            // A broken pipe or end of file is treated as the end of the source, not as an error.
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
        // A call that reports success but writes nothing fails the write, so the loop cannot spin.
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
    // The handle is released first, so the File is closed even when CloseHandle fails.
    return CloseHandle(reinterpret_cast<HANDLE>(release())) != 0;
}

std::optional<FileInfo> File::info() const {
    return info_of(handle_of(*this));
}

Opened open_for_reading(const char* path) {
    const HANDLE handle =
        CreateFileW(system_path(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {File(), error_from(GetLastError())};  // a folder cannot be opened this way either
    }
    return {adopt(handle), Error::none};
}

std::optional<FileInfo> look_up(const char* path) {
    const std::wstring full = system_path(path);
    // An empty result from system_path is taken as an unusable path.
    if (full.empty()) {
        return std::nullopt;
    }
    // An access of 0 opens the file only to query it, which needs no read permission. Backup
    // semantics lets a folder be opened as well. No reparse-point flag is given, so links are
    // followed.
    const HANDLE handle = CreateFileW(full.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const auto info = info_of(handle);
    CloseHandle(handle);
    return info;
}

std::optional<Descriptor> descriptor_info(int number) {
    if (number < 0 || number > 2) {
        return std::nullopt;
    }
    const HANDLE handle = GetStdHandle(number == 0   ? STD_INPUT_HANDLE
                                       : number == 1 ? STD_OUTPUT_HANDLE
                                                     : STD_ERROR_HANDLE);
    // GetStdHandle gives null when the process has no such stream, and INVALID_HANDLE_VALUE when
    // the call fails.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const auto info = info_of(handle);
    if (!info) {
        return std::nullopt;
    }
    return Descriptor{*info, false};
}

File duplicate_descriptor(int /*number*/) {
    return File();  // Windows names no descriptor of its own as a path
}

bool set_pipe_capacity(const File& /*file*/, std::size_t /*bytes*/) {
    return false;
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

bool rewind(const File& file) {
    // A zero offset from FILE_BEGIN puts the position at the start; the new position is not asked
    // for.
    return SetFilePointerEx(handle_of(file), LARGE_INTEGER{}, nullptr, FILE_BEGIN) != 0;
}

}  // namespace zqr::os
