// SPDX-License-Identifier: BSD-2-Clause
//
// What the Windows tests need besides the harness: wide names, files held as other programs hold
// them, console events, and drive letters of their own.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tool_harness.hpp"

namespace tool_harness {

// Starts a tool with arguments given as UTF-16, which may hold what UTF-8 cannot (an unpaired
// surrogate).
Child spawn_wide(const std::wstring& program, const std::vector<std::wstring>& args,
                 const Options& options = {});

}  // namespace tool_harness

namespace windows_helpers {

std::wstring wide(const std::string& utf8);

// The files below a folder, in it and in the folders below it, as paths relative to it (`a\b`),
// sorted; and the removal of a folder with everything in it. Both take `folder` in its long form
// (`\\?\...`) and reach paths of any length, which std::filesystem cannot past MAX_PATH.
std::vector<std::string> files_below(const std::wstring& folder);
void remove_tree(const std::wstring& folder);

// A file's volume serial number and index, which tell one file from another; nothing when the
// path names none.
std::optional<std::uint64_t> file_identity(const std::wstring& path);

// Holds a file open the way another program would (a virus scanner, an editor), sharing it only
// as `share` allows, until release() or the end.
class HeldFile {
  public:
    HeldFile(const std::wstring& path, DWORD share);
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile() { release(); }
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
    std::uint64_t size() const;
    void release();

  private:
    HANDLE handle_;
};

// A named pipe of one instance, `\\.\pipe\...`, whose server end the test holds.
class NamedPipe {
  public:
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;
    ~NamedPipe() { close(); }

    const std::string& name() const { return name_; }
    bool open() const { return server_ != INVALID_HANDLE_VALUE; }
    void close();

  protected:
    // PIPE_ACCESS_OUTBOUND: the test writes; PIPE_ACCESS_INBOUND: the test reads.
    explicit NamedPipe(DWORD direction);
    // Waits for a program to open the pipe; false when none did.
    bool connect() const;

    std::string name_;
    HANDLE server_;
};

// A named pipe that the test writes and a tool reads as its source, holding the run in the
// middle until the test closes it.
class PipeSource : public NamedPipe {
  public:
    PipeSource() : NamedPipe(PIPE_ACCESS_OUTBOUND) {}
    // Waits for the tool to open the pipe, then writes `data` into it; false when it could not.
    bool feed(const tool_harness::Bytes& data);
};

// A named pipe that a tool writes as its output and the test reads.
class PipeSink : public NamedPipe {
  public:
    PipeSink() : NamedPipe(PIPE_ACCESS_INBOUND) {}
    // Waits for a program to open the pipe, then reads what it writes until it closes it.
    tool_harness::Bytes collect();
};

// Delivers a console control event to `process` as the system does: a new thread in it runs
// CtrlRoutine, which calls the process's handlers. This works where GenerateConsoleCtrlEvent
// cannot (no console, as under Wine in CI). False when the event could not be sent.
bool send_console_event(HANDLE process, DWORD event);

// A drive letter that leads to `folder` while the object lives, made as subst does where the
// system honours it (Windows), else by Wine's mount manager, as winecfg makes one. Drives are
// made one test at a time, across processes. mapped() is false, and why() says why, when no
// letter could be had.
class MappedDrive {
  public:
    explicit MappedDrive(const std::filesystem::path& folder);
    MappedDrive(const MappedDrive&) = delete;
    MappedDrive& operator=(const MappedDrive&) = delete;
    ~MappedDrive();

    bool mapped() const { return letter_ != 0; }
    const std::string& why() const { return why_; }
    // "X:" and "X:\"
    std::string drive() const { return {static_cast<char>(letter_), ':'}; }
    std::string root() const { return drive() + "\\"; }

  private:
    bool reaches(const std::filesystem::path& folder) const;

    HANDLE lock_;
    std::wstring folder_;
    wchar_t letter_ = 0;
    bool by_wine_ = false;
    std::string why_;
};

}  // namespace windows_helpers
