// The tools' operating-system calls on Windows: wide-character Win32 calls throughout, so that
// any file name works and no C runtime text mode touches the data.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "os.hpp"

namespace zqr::os {
namespace {

// One ReadFile or WriteFile call moves at most this much (their counts are 32-bit).
constexpr std::size_t MAX_TRANSFER = std::size_t{1} << 30;

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

// --- Interruption ------------------------------------------------------------------------

// The file an interruption removes: the output's unfinished file, or nothing. The handler reads
// the path through the pointer, which is set only while the string holds it.
std::wstring unfinished_path;
std::atomic<const wchar_t*> unfinished_file{nullptr};

void mark_unfinished(const std::string& path) {
    unfinished_file.store(nullptr);
    unfinished_path = widen(path);
    unfinished_file.store(unfinished_path.c_str());
}

void mark_finished() {
    unfinished_file.store(nullptr);
}

// Runs on a thread of its own when Ctrl-C or Ctrl-Break is pressed or the console is closed.
// The file is open with delete sharing, so it goes as soon as the process ends; returning FALSE
// lets the default handler end the process.
BOOL WINAPI on_interruption(DWORD /*event*/) {
    if (const wchar_t* path = unfinished_file.load(); path != nullptr) {
        DeleteFileW(path);
    }
    return FALSE;
}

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
    std::wstring resolved(MAX_PATH, L'\0');
    DWORD length =
        GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()), 0);
    if (length >= resolved.size()) {
        resolved.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle, resolved.data(),
                                           static_cast<DWORD>(resolved.size()), 0);
    }
    CloseHandle(handle);
    if (length == 0 || length >= resolved.size()) {
        return path;
    }
    resolved.resize(length);
    return resolved;
}

}  // namespace

bool same_file(const FileInfo& a, const FileInfo& b) {
    return a.kind != Kind::other && b.kind != Kind::other && a.volume == b.volume &&
           a.index == b.index;
}

// --- File ----------------------------------------------------------------------------------

std::optional<std::size_t> File::read_full(std::uint8_t* data, std::size_t size) {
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

bool File::write_all(const std::uint8_t* data, std::size_t size) {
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
    SetConsoleCtrlHandler(on_interruption, TRUE);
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

void print(std::string_view text) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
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

// --- Output --------------------------------------------------------------------------------

Output::Opened Output::open(const char* path, const FileInfo& source) {
    const auto existing = look_up(path);
    if (existing && existing->kind == Kind::other) {
        return open_direct(path, source);
    }
    if (existing && existing->kind == Kind::directory) {
        return Opened::failed;
    }
    const std::wstring target = existing ? final_path(widen(path)) : widen(path);
    if (name_of(target).empty()) {
        return Opened::failed;
    }
    // A read-only file is not replaced behind its back, however open its folder.
    if (existing && (existing->permissions & 0222) == 0) {
        return Opened::failed;
    }
    target_ = narrow(target);
    bool folder_refused = false;
    const Opened opened = open_replacement(folder_refused);
    if (opened == Opened::failed && folder_refused && existing) {
        return open_in_place(source);
    }
    return opened;
}

Output::Opened Output::open_replacement(bool& folder_refused) {
    // The name says what the file is, should a killed run ever leave it behind.
    const std::wstring target = widen(target_);
    const std::wstring stem = parent_of(target) + L"\\." + name_of(target).substr(0, 64) + L"." +
                              std::to_wstring(GetCurrentProcessId()) + L"-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring candidate = stem + std::to_wstring(attempt) + L".zqr-partial";
        const HANDLE handle = CreateFileW(candidate.c_str(), GENERIC_WRITE | DELETE,
                                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            file_ = adopt(handle);
            temporary_ = narrow(candidate);
            mark_unfinished(temporary_);
            way_ = Way::replace;
            return Opened::ok;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            folder_refused = error == ERROR_ACCESS_DENIED;
            return Opened::failed;
        }
    }
    return Opened::failed;
}

Output::Opened Output::open_in_place(const FileInfo& source) {
    File file = adopt(CreateFileW(widen(target_).c_str(), GENERIC_WRITE, SHARE_ALL, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const auto info = file.is_open() ? file.info() : std::nullopt;
    if (!info || info->kind != Kind::regular) {
        return Opened::failed;
    }
    if (same_file(*info, source)) {
        return Opened::same_as_source;
    }
    if (!SetEndOfFile(handle_of(file))) {
        return Opened::failed;
    }
    file_ = std::move(file);
    opened_ = *info;
    way_ = Way::in_place;
    mark_unfinished(target_);
    return Opened::ok;
}

Output::Opened Output::open_direct(const char* path, const FileInfo& source) {
    File file = adopt(CreateFileW(widen(path).c_str(), GENERIC_WRITE, SHARE_ALL, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const auto info = file.is_open() ? file.info() : std::nullopt;
    if (!info) {
        return Opened::failed;
    }
    if (same_file(*info, source)) {
        return Opened::same_as_source;
    }
    file_ = std::move(file);
    way_ = Way::direct;
    return Opened::ok;
}

bool Output::commit() {
    switch (way_) {
        case Way::none:
            return false;
        case Way::direct:
        case Way::in_place:
            mark_finished();
            if (!file_.close()) {
                discard();
                return false;
            }
            way_ = Way::none;
            return true;
        case Way::replace:
            break;
    }
    if (!file_.close()) {
        discard();
        return false;
    }
    // ReplaceFileW keeps the replaced file's attributes and security; a new name just moves.
    const std::wstring target = widen(target_);
    const std::wstring temporary = widen(temporary_);
    const bool replaced = ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                                       REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) ||
                          MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!replaced) {
        discard();
        return false;
    }
    mark_finished();
    way_ = Way::none;
    return true;
}

void Output::discard() {
    switch (way_) {
        case Way::none:
            break;
        case Way::replace:
            file_.close();
            DeleteFileW(widen(temporary_).c_str());
            mark_finished();
            break;
        case Way::in_place:
            if (file_.is_open()) {
                SetFilePointer(handle_of(file_), 0, nullptr, FILE_BEGIN);
                SetEndOfFile(handle_of(file_));
                file_.close();
            }
            if (const auto now = look_up(target_.c_str()); now && same_file(*now, opened_)) {
                DeleteFileW(widen(target_).c_str());
            }
            mark_finished();
            break;
        case Way::direct:
            file_.close();
            break;
    }
    way_ = Way::none;
}

}  // namespace zqr::os
