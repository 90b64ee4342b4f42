// SPDX-License-Identifier: BSD-2-Clause

#include "windows_helpers.hpp"

#include <winioctl.h>

#include <algorithm>
#include <cstring>

namespace windows_helpers {
namespace {

// Wine's mount manager takes a Unix folder for a drive letter with this request, as winecfg
// sends it (Wine's include/ddk/mountmgr.h).
constexpr DWORD DEFINE_UNIX_DRIVE =
    CTL_CODE(static_cast<DWORD>('m'), 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
// The header of the request, with the folder's bytes following it in the same buffer. size is the
// length of the whole request. mount_point_offset counts from the start of the buffer and stays
// zero when a letter is being removed.
struct UnixDrive {
    ULONG size;
    ULONG type;
    ULONG fs_type;
    DWORD serial;
    ULONGLONG unix_dev;
    WCHAR letter;
    USHORT mount_point_offset;
    USHORT device_offset;
    USHORT label_offset;
};

// Wine's ntdll exports wine_get_version; on Windows the lookup returns null.
bool under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Asks Wine's mount manager to make `letter` lead to `unix_folder`, or, when it is empty, to
// remove the letter.
bool define_wine_drive(wchar_t letter, const std::string& unix_folder) {
    const HANDLE manager =
        CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // No mount manager device can be opened, for example on Windows without Wine, so nothing is
    // defined.
    if (manager == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The buffer holds the header, the folder's bytes and a terminating zero, all zeroed first. A
    // folder of six bytes gives sizeof(UnixDrive) + 7.
    std::vector<char> request(sizeof(UnixDrive) + unix_folder.size() + 1, '\0');
    UnixDrive drive{};
    drive.size = static_cast<ULONG>(request.size());
    // DRIVE_NO_ROOT_DIR with no mount point asks for the letter to be removed; DRIVE_FIXED with
    // one defines it.
    drive.type = unix_folder.empty() ? DRIVE_NO_ROOT_DIR : DRIVE_FIXED;
    drive.letter = letter;
    if (!unix_folder.empty()) {
        drive.mount_point_offset = sizeof(UnixDrive);
        std::memcpy(request.data() + sizeof(UnixDrive), unix_folder.c_str(), unix_folder.size());
    }
    // The header is copied in only after every field is set, at the start of the buffer.
    std::memcpy(request.data(), &drive, sizeof drive);
    // No output buffer is given; the result is only whether the request succeeded.
    const bool done = DeviceIoControl(manager, DEFINE_UNIX_DRIVE, request.data(), drive.size,
                                      nullptr, 0, nullptr, nullptr) != 0;
    CloseHandle(manager);
    return done;
}

// The Unix path of a folder under Wine; empty elsewhere.
std::string unix_path_of(const std::wstring& folder) {
    using ToUnix = char*(CDECL*)(const wchar_t*);
    const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    // wine_get_unix_file_name is found only under Wine, so elsewhere the path stays null and an
    // empty string is returned.
    char* unix_path = to_unix != nullptr ? to_unix(folder.c_str()) : nullptr;
    if (unix_path == nullptr) {
        return {};
    }
    std::string path = unix_path;
    // The returned name was allocated on the process heap; it is copied first, then freed there.
    HeapFree(GetProcessHeap(), 0, unix_path);
    return path;
}

// Calls `visit` with the path of each entry below `folder`, that path relative to where the walk
// began (`relative` so far) and whether it is a folder; a folder's entries come before the folder.
template <typename Visit>
void for_each_below(const std::wstring& folder, const std::wstring& relative, const Visit& visit) {
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    // A folder that cannot be searched, such as one that is missing, visits nothing.
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        const bool is_folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Entries below a folder are visited before the folder itself, depth first, so remove_tree
        // meets each folder only after its contents.
        if (is_folder) {
            for_each_below(folder + L"\\" + name, relative + name + L"\\", visit);
        }
        visit(folder + L"\\" + name, relative + name, is_folder);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

}  // namespace

std::wstring wide(const std::string& utf8) {
    return tool_harness::native_path(utf8).wstring();
}

// Only files are kept, as relative paths joined with backslashes, converted to UTF-8 and sorted.
std::vector<std::string> files_below(const std::wstring& folder) {
    std::vector<std::string> files;
    for_each_below(
        folder, L"", [&](const std::wstring&, const std::wstring& relative, bool is_folder) {
            if (!is_folder) {
                files.push_back(tool_harness::utf8_path(std::filesystem::path(relative)));
            }
        });
    std::sort(files.begin(), files.end());
    return files;
}

void remove_tree(const std::wstring& folder) {
    // Failures are ignored. A folder is left behind only when something inside it could not be
    // deleted, because its contents are visited first.
    for_each_below(folder, L"", [](const std::wstring& path, const std::wstring&, bool is_folder) {
        if (is_folder) {
            RemoveDirectoryW(path.c_str());
        } else {
            DeleteFileW(path.c_str());
        }
    });
    // The walk covers only entries below the folder, so the folder itself is removed last.
    RemoveDirectoryW(folder.c_str());
}

std::optional<std::uint64_t> file_identity(const std::wstring& path) {
    // No access is asked for and every kind of sharing is allowed, so files that others hold still
    // open. FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened as well.
    const HANDLE handle =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!known) {
        return std::nullopt;
    }
    // The volume serial is shifted into bits 48 to 63, losing its upper 16 bits, then XORed with
    // the 64-bit file index.
    return (std::uint64_t{info.dwVolumeSerialNumber} << 48) ^
           (std::uint64_t{info.nFileIndexHigh} << 32) ^ info.nFileIndexLow;
}

// When the open fails, handle_ is INVALID_HANDLE_VALUE and held() is false.
HeldFile::HeldFile(const std::wstring& path, DWORD share)
    : handle_(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}

std::uint64_t HeldFile::size() const {
    LARGE_INTEGER size{};
    // Returns 0 when the size cannot be read, including when no file is held.
    return GetFileSizeEx(handle_, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

// Safe to call twice; the destructor calls it again.
void HeldFile::release() {
    if (handle_ != INVALID_HANDLE_VALUE) {
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
}

// The name joins the process id and the tick count. The pipe has one instance, 64 KiB buffers each
// way, and blocking byte mode. When creation fails, open() is false.
NamedPipe::NamedPipe(DWORD direction)
    : name_("\\\\.\\pipe\\zqr-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(GetTickCount64())),
      server_(CreateNamedPipeA(name_.c_str(), direction, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16,
                               1 << 16, 0, nullptr)) {}

bool NamedPipe::connect() const {
    // ERROR_PIPE_CONNECTED means a client opened the pipe before this call, so it counts as
    // connected.
    return ConnectNamedPipe(server_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
}

bool PipeSource::feed(const tool_harness::Bytes& data) {
    if (!connect()) {
        return false;
    }
    for (std::size_t done = 0; done < data.size();) {
        DWORD written = 0;
        // Writes at most 1 MiB per call and loops until everything is written. A write of zero
        // bytes ends the loop as a failure instead of repeating forever.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 20));
        if (!WriteFile(server_, data.data() + done, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

tool_harness::Bytes PipeSink::collect() {
    tool_harness::Bytes received;
    if (!connect()) {
        return received;
    }
    std::vector<std::uint8_t> buffer(1 << 16);
    DWORD got = 0;
    // Reads up to 64 KiB at a time until ReadFile fails, as it does once the writer closes, or
    // returns nothing. Whatever arrived before that is returned.
    while (ReadFile(server_, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
           got > 0) {
        received.insert(received.end(), buffer.begin(), buffer.begin() + got);
    }
    return received;
}

void NamedPipe::close() {
    if (server_ != INVALID_HANDLE_VALUE) {
        CloseHandle(server_);
        server_ = INVALID_HANDLE_VALUE;
    }
}

bool send_console_event(HANDLE process, DWORD event) {
    const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
    if (routine == nullptr) {
        return false;
    }
    const HANDLE thread = CreateRemoteThread(
        process, nullptr, 0, routine, reinterpret_cast<void*>(std::uintptr_t{event}), 0, nullptr);
    if (thread == nullptr) {
        return false;
    }
    CloseHandle(thread);
    return true;
}

MappedDrive::MappedDrive(const std::filesystem::path& folder)
    : lock_(CreateMutexW(nullptr, FALSE, L"Local\\zqr-test-drives")), folder_(folder.wstring()) {
    // The named mutex serializes drive letters across processes. Only a timeout counts as failing
    // to get it.
    if (lock_ == nullptr || WaitForSingleObject(lock_, 60000) == WAIT_TIMEOUT) {
        why_ = "another test kept the drive letters for a minute";
        return;
    }
    const DWORD taken = GetLogicalDrives();
    wchar_t letter = L'Y';
    // Bit n of GetLogicalDrives stands for letter 'A' + n. The search runs down from Y and stops
    // at D, so only E to Y are ever used, and reaching D means none is free.
    while (letter > L'D' && (taken & (1U << (letter - L'A'))) != 0) {
        --letter;
    }
    if (letter == L'D') {
        why_ = "no drive letter is free";
        return;
    }
    letter_ = letter;
    const std::wstring drive = {letter, L':'};
    // A definition is kept only if a file made in the folder is seen through the letter. Otherwise
    // it is removed, matched exactly, and the Wine mount manager is tried.
    if (DefineDosDeviceW(0, drive.c_str(), folder_.c_str()) && reaches(folder)) {
        return;
    }
    DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, drive.c_str(),
                     folder_.c_str());
    const std::string unix_folder = under_wine() ? unix_path_of(folder_) : std::string();
    // by_wine_ records how the letter was made, so the destructor undoes it the same way.
    by_wine_ = !unix_folder.empty() && define_wine_drive(letter, unix_folder);
    if (by_wine_ && reaches(folder)) {
        return;
    }
    if (by_wine_) {
        define_wine_drive(letter, {});
    }
    // Zero makes mapped() false, and the destructor then removes nothing.
    letter_ = 0;
    why_ =
        "the system made no drive letter for a folder (DefineDosDeviceW, and under Wine its "
        "mount manager, refused or were ignored)";
}

// Whether the letter leads to the folder: a file made in the folder is seen through it.
bool MappedDrive::reaches(const std::filesystem::path& folder) const {
    const std::filesystem::path marker = folder / L"zqr-drive-marker";
    // CREATE_NEW with no sharing and delete-on-close: the marker exists only while this handle is
    // open, and an existing marker makes the check fail.
    const HANDLE made = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
        return false;
    }
    const std::wstring through = std::wstring{letter_, L':', L'\\'} + L"zqr-drive-marker";
    const bool seen = GetFileAttributesW(through.c_str()) != INVALID_FILE_ATTRIBUTES;
    CloseHandle(made);
    return seen;
}

MappedDrive::~MappedDrive() {
    if (letter_ != 0) {
        if (by_wine_) {
            define_wine_drive(letter_, {});
        } else {
            const std::wstring drive = {letter_, L':'};
            DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, drive.c_str(),
                             folder_.c_str());
        }
    }
    // The lock is released last, so the next test gets the letters only after this one's letter is
    // gone.
    if (lock_ != nullptr) {
        ReleaseMutex(lock_);
        CloseHandle(lock_);
    }
}

}  // namespace windows_helpers
