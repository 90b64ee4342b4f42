// SPDX-License-Identifier: BSD-2-Clause
//
// The console on Windows: arguments read as UTF-16 and handed on as WTF-8, which keeps any name
// exactly, unpaired surrogates too; messages as UTF-16 on a console and as those bytes anywhere
// else.
#include "console.hpp"
#include "windows.hpp"
// After windows.h, which it needs.
#include <shellapi.h>

namespace zqr::os {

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
        // A console shows UTF-16; anything else (a file, a pipe) gets the bytes, UTF-8 for any
        // valid text.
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

}  // namespace zqr::os
