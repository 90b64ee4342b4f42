// SPDX-License-Identifier: BSD-2-Clause
//
// Open files and what they are: reading, writing, flushing, the process's own descriptors.
// The platform layer's other concerns sit beside this header: names.hpp (finding and giving
// names), metadata.hpp (owner, mode, ACLs, attributes), interrupt.hpp (signals and console
// events) and console.hpp (arguments and messages). Each has one implementation file per platform,
// <concern>_posix.cpp (POSIX calls, with Linux's extras where marked) and <concern>_windows.cpp
// (wide-character Win32 calls). Every primitive does one thing and decides nothing: the decisions
// are the tool's own, in output.cpp and beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace zqr::os {

// A file name as the system takes it: bytes on POSIX, UTF-16 on Windows. Names built by the
// primitives stay in this form, so that nothing is lost in a conversion.
#ifdef _WIN32
using NativeString = std::wstring;
#else
using NativeString = std::string;
#endif

// Why a call failed, in the few kinds the tools tell apart; `none` when it succeeded.
enum class Error {
    none,
    denied,         // the user lacks the permission (EACCES, ERROR_ACCESS_DENIED)
    not_permitted,  // the system refuses whatever the permissions (EPERM)
    exists,         // the name is taken
    missing,        // nothing has the name
    busy,           // in use: a mount point, a file another process holds
    other_volume,   // a name on another file system
    unsupported,    // the file system cannot do this
    no_device,      // a name with nothing that can be opened behind it (a socket)
    target_gone,    // a rename's target lost its file, but the rename did not happen (Windows)
    other,
};

enum class Kind { regular, directory, link, other };

// What a path or an open file is.
struct FileInfo {
    Kind kind = Kind::other;
    std::uint64_t size = 0;  // bytes, for a regular file
    // Together these tell one file from another, however it is named.
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint32_t permissions = 0;  // POSIX permission bits
    std::uint32_t owner = 0;        // user and group ids (POSIX)
    std::uint32_t group = 0;
    std::uint64_t links = 1;  // names the file has
    std::uint32_t flags = 0;  // file attributes (Windows)
};

bool same_file(const FileInfo& a, const FileInfo& b);

// An open file, folder or stream, closed when the object ends.
class File {
  public:
    File() = default;
    explicit File(std::intptr_t handle) : handle_(handle) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept : handle_(other.release()) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.release();
        }
        return *this;
    }
    ~File() { close(); }

    bool is_open() const { return handle_ != CLOSED; }

    // Reads until `size` bytes have come or the source ends; the count, or nothing on an error.
    std::optional<std::size_t> read_full(std::uint8_t* data, std::size_t size) const;

    // Writes every byte or fails.
    bool write_all(const std::uint8_t* data, std::size_t size) const;

    // Closes once; false when the close reports an error (data may not have reached the file).
    bool close();

    // What the open file is now.
    std::optional<FileInfo> info() const;

    std::intptr_t handle() const { return handle_; }

  private:
    static constexpr std::intptr_t CLOSED = -1;
    std::intptr_t release() { return std::exchange(handle_, CLOSED); }
    std::intptr_t handle_ = CLOSED;
};

// A file that was opened, or why it was not.
struct Opened {
    File file;
    Error error = Error::none;
};

// Opens `path` for reading, links followed.
Opened open_for_reading(const char* path);

// What `path` names now, links followed; nothing when there is nothing (or it cannot be seen).
std::optional<FileInfo> look_up(const char* path);

// A source: an open file and what it was when opened.
struct Source {
    File file;
    FileInfo info;
};

// --- The process's own descriptors ------------------------------------------------------------

// What the process's descriptor `number` leads to, and whether it was opened for writing; nothing
// when it is closed. On Windows, the standard streams 0, 1 and 2 only, none of them offered for
// writing: Windows names no descriptor of its own as a path.
struct Descriptor {
    FileInfo info;
    bool writable = false;
};
std::optional<Descriptor> descriptor_info(int number);

// A descriptor of the file that the process's descriptor `number` leads to, at the same position.
File duplicate_descriptor(int number);

// --- Writing to disk ------------------------------------------------------------------------

// Asks a pipe to hold `bytes`; false where `file` is no pipe or the system refuses.
bool set_pipe_capacity(const File& file, std::size_t bytes);

// Starts writing the given range of the file to disk, without waiting, so that a later flush
// waits for little. Nothing where the system has no such call.
void start_writeback(const File& file, std::uint64_t offset, std::uint64_t length);

// Waits until the given range of the file, sent with start_writeback, is on disk. Nothing where
// the system has no such call.
void wait_for_writeback(const File& file, std::uint64_t offset, std::uint64_t length);

// Waits until the file's content and size are on disk; true where the file cannot be flushed
// (a pipe, a terminal).
bool flush(const File& file);

// Waits until the folder's names are on disk; true where the system keeps them there itself.
bool flush_folder(const File& folder);

// Cuts the file to nothing.
bool truncate(const File& file);

// Moves the file's position back to its start.
bool rewind(const File& file);

}  // namespace zqr::os
