// SPDX-License-Identifier: BSD-2-Clause
//
// Paths on Windows, as the other Windows files read and build them: UTF-16 names carried as WTF-8,
// the system's own reading of a typed path, the long form (`\\?\`) that has no length limit, and
// the path an open file or folder has now.
#include <algorithm>
#include <vector>

#include "windows.hpp"
// After windows.h, which it needs.
#include <winternl.h>

namespace zqr::os {
namespace {

wchar_t upper(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// The path GetFinalPathNameByHandleW gives; empty when it gives none.
std::wstring dos_path_of(HANDLE handle) {
    std::wstring resolved(MAX_PATH, L'\0');
    while (true) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetFinalPathNameByHandleW(handle, resolved.data(),
                                                       static_cast<DWORD>(resolved.size()), 0);
        if (length > 0 && length < resolved.size()) {
            resolved.resize(length);
            return resolved;
        }
        // Too small: Windows says how much is needed; Wine only says that more is.
        const std::size_t needed = length > 0 ? std::size_t{length} + 1
                                   : GetLastError() == ERROR_MORE_DATA
                                       ? std::min(2 * resolved.size(), MAX_LONG_PATH + 1)
                                       : 0;
        if (needed <= resolved.size()) {
            return {};
        }
        resolved.resize(needed);
    }
}

// The object manager's name of an open file, in a form that CreateFileW takes: `\??\C:\...`, as
// Wine gives it, becomes `\\?\C:\...`; a device's path, as Windows gives it
// (`\Device\HarddiskVolume2\...`), is reached through `\\?\GLOBALROOT`. Empty when there is none.
std::wstring object_path_of(HANDLE handle) {
    std::vector<ULONG_PTR> buffer(
        (sizeof(OBJECT_NAME_INFORMATION) + (MAX_LONG_PATH + 1) * sizeof(wchar_t)) /
            sizeof(ULONG_PTR) +
        1);
    ULONG returned = 0;
    if (NtQueryObject(handle, ObjectNameInformation, buffer.data(),
                      static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR)), &returned) < 0) {
        return {};
    }
    const auto* name = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(buffer.data());
    const std::wstring_view path(name->Name.Buffer, name->Name.Length / sizeof(wchar_t));
    if (path.empty()) {
        return {};
    }
    if (path.substr(0, 4) == L"\\??\\") {
        return L"\\\\?\\" + std::wstring(path.substr(4));
    }
    return L"\\\\?\\GLOBALROOT" + std::wstring(path);
}

}  // namespace

// Names on Windows are any sequence of UTF-16 units, unpaired surrogates included, which UTF-8
// cannot hold. They travel as WTF-8, UTF-8 generalised to encode an unpaired surrogate as if it
// were a character, so that every name comes back exactly as it was given; for valid text WTF-8
// is UTF-8.
std::wstring widen(std::string_view utf8) {
    std::wstring wide;
    wide.reserve(utf8.size());
    std::size_t at = 0;
    while (at < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        const std::size_t length = lead < 0x80U   ? 1
                                   : lead < 0xC2U ? 0
                                   : lead < 0xE0U ? 2
                                   : lead < 0xF0U ? 3
                                   : lead < 0xF5U ? 4
                                                  : 0;
        char32_t code = length == 1 ? lead : lead & (0xFFU >> (length + 1));
        bool whole = length != 0 && at + length <= utf8.size();
        for (std::size_t i = 1; whole && i < length; ++i) {
            const auto next = static_cast<unsigned char>(utf8[at + i]);
            whole = (next & 0xC0U) == 0x80U;
            code = (code << 6) | (next & 0x3FU);
        }
        // Overlong forms and values past U+10FFFF are no characters.
        whole = whole && !(length == 3 && code < 0x800) && !(length == 4 && code < 0x10000) &&
                code <= 0x10FFFF;
        if (!whole) {
            wide.push_back(static_cast<wchar_t>(0xFFFD));
            ++at;
            continue;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            wide.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
            wide.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
        } else {
            wide.push_back(static_cast<wchar_t>(code));  // an unpaired surrogate stays one
        }
        at += length;
    }
    return wide;
}

std::string narrow(std::wstring_view wide) {
    std::string utf8;
    utf8.reserve(wide.size());
    for (std::size_t at = 0; at < wide.size(); ++at) {
        char32_t code = static_cast<char16_t>(wide[at]);
        if (IS_HIGH_SURROGATE(code) && at + 1 < wide.size() && IS_LOW_SURROGATE(wide[at + 1])) {
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char16_t>(wide[++at]) - 0xDC00);
        }
        if (code < 0x80) {
            utf8.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            utf8.push_back(static_cast<char>(0xC0 | (code >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            utf8.push_back(static_cast<char>(0xE0 | (code >> 12)));
            utf8.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            utf8.push_back(static_cast<char>(0xF0 | (code >> 18)));
            utf8.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return utf8;
}

bool same_letters(std::wstring_view a, std::wstring_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](wchar_t x, wchar_t y) { return upper(x) == upper(y); });
}

bool is_drive(std::wstring_view path) {
    return path.size() >= 2 && upper(path[0]) >= L'A' && upper(path[0]) <= L'Z' && path[1] == L':';
}

std::size_t root_length(std::wstring_view path) {
    std::size_t at = 0;
    int components = 0;
    if (path.substr(0, 4) == L"\\\\?\\" || path.substr(0, 4) == L"\\\\.\\") {
        at = 4;
        if (is_drive(path.substr(at))) {
            return path.size() > at + 2 && path[at + 2] == L'\\' ? at + 3 : 0;
        }
        const bool unc = same_letters(path.substr(at, 4), L"UNC\\");
        at += unc ? 4 : 0;
        components = unc ? 2 : 1;
    } else if (path.substr(0, 2) == L"\\\\") {
        at = 2;
        components = 2;
    } else {
        return is_drive(path) && path.size() > 2 && path[2] == L'\\' ? 3 : 0;
    }
    for (int i = 0; i < components; ++i) {
        const std::size_t separator = path.find(L'\\', at);
        if (separator == std::wstring_view::npos || separator == at) {
            return 0;
        }
        at = separator + 1;
    }
    return at;
}

std::wstring full_path(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    while (true) {
        const DWORD length =
            GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0 || length > MAX_LONG_PATH + 1) {
            return {};
        }
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

std::wstring long_form(const std::wstring& full) {
    if (full.substr(0, 4) == L"\\\\?\\" || full.substr(0, 4) == L"\\\\.\\") {
        return full;
    }
    if (full.substr(0, 2) == L"\\\\") {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

std::wstring system_path(std::string_view typed) {
    const std::wstring full = typed.empty() ? std::wstring() : full_path(widen(typed));
    return full.empty() ? std::wstring() : long_form(full);
}

std::wstring resolved_path(const std::wstring& path) {
    const HANDLE handle = CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? path
                                                                              : std::wstring();
    }
    std::wstring resolved = final_path_of(handle);
    CloseHandle(handle);
    return resolved;
}

std::wstring final_path_of(HANDLE handle) {
    std::wstring path = dos_path_of(handle);
    if (!path.empty()) {
        return path;
    }
    // Wine gives no path past MAX_PATH units, and Windows no DOS path on a volume without one:
    // the object manager's name is taken instead, once it is seen to lead to this very file.
    path = object_path_of(handle);
    const HANDLE again =
        path.empty()
            ? INVALID_HANDLE_VALUE
            : CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (again == INVALID_HANDLE_VALUE) {
        return {};
    }
    const auto found = info_of(again);
    CloseHandle(again);
    const auto held = info_of(handle);
    return found && held && same_file(*found, *held) ? path : std::wstring();
}

std::wstring path_in(const File& folder, const NativeString& name) {
    std::wstring path = final_path_of(handle_of(folder));
    if (path.empty()) {
        return {};
    }
    if (path.back() != L'\\') {
        path += L'\\';  // a root has its separator already
    }
    return path + name;
}

}  // namespace zqr::os
