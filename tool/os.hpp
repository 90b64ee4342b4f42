// SPDX-License-Identifier: BSD-2-Clause
//
// Every operating-system call the tools make, as a small set of primitives: output.cpp, stream.cpp
// and run.cpp are written once over them. One implementation file per platform: os_posix.cpp
// (POSIX calls, with Linux's extras where marked) and os_windows.cpp (wide-character Win32
// calls). Each primitive does one thing and decides nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zqr::os {

// A file name as the system takes it: bytes on POSIX, UTF-16 on Windows. Names built by the
// primitives stay in this form, so that nothing is lost in a conversion.
#ifdef _WIN32
using NativeString = std::wstring;
#else
using NativeString = std::string;
#endif

enum class Kind { regular, directory, other };

// What a path or an open file is.
struct FileInfo {
    Kind kind = Kind::other;
    std::uint64_t size = 0;  // bytes, for a regular file
    // Together these tell one file from another, however it is named.
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint32_t permissions = 0;  // POSIX permission bits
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

// --- The process -----------------------------------------------------------------------------

// Sets up a tool's process before any file is touched: a write past a file-size limit fails
// instead of ending the process, and every signal that would end it (or a console's Ctrl-C,
// Ctrl-Break or close) first runs the clean-up that Cleanup arms, then ends the process as the
// signal would have, unless the run has already succeeded. Called by the command-line entry only.
void prepare_process();

// The process's arguments, each as UTF-8 whatever the system's own encoding.
std::vector<std::string> command_line(int argc, char** argv);

enum class Channel { standard_output, standard_error };

// Writes `text` (UTF-8) as it is, with no line break. A channel that cannot take it (closed, or a
// pipe without a reader) loses the text; that never ends the process.
void print(std::string_view text, Channel channel);

// What standard output is; nothing when it is closed.
std::optional<FileInfo> standard_output_info();

// While one of these lives, no clean-up runs on an interruption: a signal waits (POSIX), a
// console event's handler waits (Windows). Threads started meanwhile never take a signal. They
// nest; only the thread that writes the output makes them.
class InterruptionsHeld {
  public:
    InterruptionsHeld();
    InterruptionsHeld(const InterruptionsHeld&) = delete;
    InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;
    ~InterruptionsHeld();
};

// What an interruption undoes before the process ends: at most one thing at a time, armed and
// changed only with interruptions held, by the one thread that writes the output.
class Cleanup {
  public:
    Cleanup() = default;
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;
    ~Cleanup() { disarm(); }

    // An interruption removes `name` from `folder`, which stays open meanwhile.
    void remove(const File& folder, const NativeString& name);
    // An interruption cuts `file`, which stays open meanwhile, to nothing.
    void empty(const File& file);
    // An interruption undoes nothing.
    void disarm();
    // The run has succeeded: an interruption from now on is ignored, and the process ends with
    // the run's own status.
    void succeeded();
};

// --- Sources ---------------------------------------------------------------------------------

// Opens a source for reading; nothing when it cannot be opened or is a folder. A process's own
// descriptor named as a path (/dev/stdin, /dev/fd/N) that cannot be opened again, because it is
// a socket, is read directly.
struct Source {
    File file;
    FileInfo info;
};
std::optional<Source> open_source(const char* path);

// The source an opened file makes: nothing when it cannot be examined or is a folder.
inline std::optional<Source> source_from(File file) {
    const auto info = file.is_open() ? file.info() : std::nullopt;
    if (!info || info->kind == Kind::directory) {
        return std::nullopt;
    }
    return Source{std::move(file), *info};
}

// What `path` names now, links followed; nothing when there is nothing (or it cannot be seen).
std::optional<FileInfo> look_up(const char* path);

// --- Outputs ---------------------------------------------------------------------------------

// A name in a folder that is held open, so that the name keeps meaning the same place however
// long the folder's path, and whatever happens to that path meanwhile.
struct Location {
    File folder;
    NativeString name;
};

// The number of the process's own open descriptor that `path` names (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N); nothing for any other path, and always nothing on Windows.
std::optional<int> descriptor_named(const char* path);

// A descriptor of the file that the process's descriptor `number` leads to, at the same position.
File duplicate_descriptor(int number);

// Where an output path leads: its folder and last name, symbolic links in the last name followed.
// A link in a world-writable sticky folder (/tmp) is followed only when it belongs to the user or
// to the folder's owner, as Linux's fs.protected_symlinks has it, whatever the system's setting:
// nothing then, as when the path cannot be resolved.
std::optional<Location> resolve_output(const char* path);

// The primitives below name a file by a folder held open (a Location's) and a name in it.

// What `name` leads to now, a link not followed; nothing when there is nothing.
std::optional<FileInfo> info_at(const File& folder, const NativeString& name);

// Whether the user may write the existing file `name`.
bool may_write(const File& folder, const NativeString& name);

enum class Access { read, write };

// Opens the existing file `name` as it is: never through a link, never cut.
File open_existing(const File& folder, const NativeString& name, Access access);

// Opens a device, FIFO or terminal by its path, for writing.
File open_stream(const char* path);

enum class Result { done, refused, failed };

// A new private file (its user's alone) in `folder`, for reading and writing. Where the file
// system allows it, it has no name, so nothing of it outlasts the process and nobody else can
// reach it; otherwise, and on Windows, a hidden name of its own made from `beside`. `refused`: the
// folder takes no new file from this user.
struct PrivateFile {
    File file;
    NativeString name;  // empty while it has none
};
Result create_private_file(const File& folder, const NativeString& beside, PrivateFile& made);

// Gives the unnamed private file `file` a hidden name of its own made from `beside`, stored in
// `name`; true at once when `name` is not empty.
bool give_name(const File& folder, const NativeString& beside, const File& file,
               NativeString& name);

// Whether `name` still leads to the file that `info` describes.
bool names_file(const File& folder, const NativeString& name, const FileInfo& info);

// Renames `from` over `to` in one step. `refused`: the system keeps `to` from being replaced (a
// sticky folder, a mount point); `from` is left as it was.
Result rename_over(const File& folder, const NativeString& from, const NativeString& to);

bool remove(const File& folder, const NativeString& name);

// The permission bits a new output gets from its source's: read and write within the umask.
std::uint32_t new_output_permissions(std::uint32_t source_permissions);

bool set_permissions(const File& file, std::uint32_t permissions);

// Gives `to` what the file `name` has besides its content: permission bits, owner and group (each
// where the user may set it), ACLs and extended attributes. What cannot be copied is skipped, and
// a skip never widens access.
void copy_metadata(const File& folder, const NativeString& name, const File& to);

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

}  // namespace zqr::os
