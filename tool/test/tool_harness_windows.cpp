// SPDX-License-Identifier: BSD-2-Clause
//
// Starting the tools on Windows: CreateProcessW with pipes for standard input and output, and
// the command line quoted as the C runtime splits it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdexcept>
#include <string>

#include "tool_harness.hpp"
#include "windows_helpers.hpp"

namespace tool_harness {
namespace {

// Starts a tool on Windows and collects its result. spawn widens UTF-8 to UTF-16 and passes the
// work to spawn_wide. That makes pipes whose child ends alone are inheritable, joins the quoted
// program and arguments into one command line, and tries CreateProcessW up to three times. It then
// closes the child-side ends and writes the whole input in pieces before closing it. finish reads
// the output until the pipe breaks, waits for the process and returns its raw exit code. TempDir
// names its folder from the process id and the tick count.
std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    // Called first without a buffer, this returns the length needed in UTF-16 units; the second
    // call fills the string.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
    return wide;
}

// One argument as CommandLineToArgvW and the C runtime read it back: quoted, with backslashes
// doubled only where they precede a quote.
std::wstring quoted(const std::wstring& argument) {
    // An empty argument has to be quoted as "", or it would disappear from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring result = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote: a\"b becomes
        // "a\\\"b". Elsewhere they stay as they are.
        result.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        result += c;
    }
    result.append(2 * backslashes, L'\\');
    result += L'"';
    return result;
}

void close_handle(HANDLE& handle) {
    // Both null and INVALID_HANDLE_VALUE mean no handle; it is reset to null, so closing it twice
    // does nothing.
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    handle = nullptr;
}

}  // namespace

Child spawn(const std::string& program, const std::vector<std::string>& args,
            const Options& options) {
    std::vector<std::wstring> wide_args;
    wide_args.reserve(args.size());
    for (const std::string& arg : args) {
        wide_args.push_back(widen(arg));
    }
    return spawn_wide(widen(program), wide_args, options);
}

Child spawn_wide(const std::wstring& program, const std::vector<std::wstring>& args,
                 const Options& options) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE output_read = nullptr;
    HANDLE output_write = nullptr;
    HANDLE input_read = nullptr;
    HANDLE input_write = nullptr;
    if (!CreatePipe(&output_read, &output_write, &inheritable, 0) ||
        !SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0)) {
        throw std::runtime_error("CreatePipe failed");
    }
    if (options.standard_input) {
        if (!CreatePipe(&input_read, &input_write, &inheritable, 0) ||
            !SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0)) {
            throw std::runtime_error("CreatePipe failed");
        }
    } else {
        // Opened with inheritable attributes so the child can take NUL as its standard input.
        input_read = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr);
    }

    std::wstring command_line = quoted(program);
    for (const std::wstring& arg : args) {
        command_line += L' ' + quoted(arg);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input_read;
    startup.hStdOutput = output_write;
    // The tool's standard error goes straight to the test process's own.
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // Wine now and then fails to start a process (rarely, seen in CI). The tool has not run
    // then, so trying again hides nothing about it; the last error goes into the message.
    BOOL started = FALSE;
    DWORD start_error = 0;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) {
            Sleep(100);
        }
        // The program is given as the application name, so there is no PATH search. The command
        // line must be writable for CreateProcessW, and handles are inherited so the pipe ends
        // reach the child.
        started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                 nullptr, nullptr, &startup, &process);
        start_error = started ? 0 : GetLastError();
    }
    // The parent closes the child's ends here, so reading sees the end once the tool exits.
    close_handle(output_write);
    close_handle(input_read);
    if (!started) {
        close_handle(output_read);
        close_handle(input_write);
        // Three bytes for each UTF-16 unit is enough for UTF-8; the string is then cut to the
        // length actually written.
        std::string name(program.size() * 3, '\0');
        name.resize(static_cast<std::size_t>(
            WideCharToMultiByte(CP_UTF8, 0, program.data(), static_cast<int>(program.size()),
                                name.data(), static_cast<int>(name.size()), nullptr, nullptr)));
        throw std::runtime_error("cannot start " + name + " (error " + std::to_string(start_error) +
                                 ")");
    }
    // Only the process handle is needed, to wait for the child and read its exit code.
    CloseHandle(process.hThread);
    if (options.standard_input) {
        const Bytes& data = *options.standard_input;
        for (std::size_t done = 0; done < data.size();) {
            DWORD written = 0;
            const auto chunk =
                static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 20));
            if (!WriteFile(input_write, data.data() + done, chunk, &written, nullptr) ||
                written == 0) {
                break;  // the tool stopped reading
            }
            done += written;
        }
        close_handle(input_write);
    }
    return {reinterpret_cast<std::intptr_t>(process.hProcess),
            reinterpret_cast<std::intptr_t>(output_read)};
}

Outcome finish(Child child) {
    Outcome outcome{-1, {}};
    auto output = reinterpret_cast<HANDLE>(child.output);
    char chunk[4096];
    DWORD got = 0;
    // Once the child has closed its end, ReadFile fails or reads nothing, and that ends the loop.
    while (ReadFile(output, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        outcome.output.append(chunk, got);
    }
    CloseHandle(output);
    const auto process = reinterpret_cast<HANDLE>(child.process);
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    // The exit code is used as it is, with no 128-plus mapping as on POSIX.
    outcome.status = static_cast<int>(code);
    return outcome;
}

TempDir::TempDir() {
    wchar_t base[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0) {
        throw std::runtime_error("GetTempPathW failed");
    }
    // Each try adds a different offset to the tick count; CreateDirectoryW fails when the name
    // already exists, and the next name is tried.
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        const std::wstring candidate = std::wstring(base, length) + L"zqr-test-" +
                                       std::to_wstring(GetCurrentProcessId()) + L"-" +
                                       std::to_wstring(GetTickCount() + attempt);
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

}  // namespace tool_harness
