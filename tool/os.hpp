// Every operating-system call the tools make, behind one small interface. One implementation
// file per platform: os_posix.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zqr::os {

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

// An open file or stream, closed when the object ends.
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
    std::optional<std::size_t> read_full(std::uint8_t* data, std::size_t size);

    // Writes every byte or fails.
    bool write_all(const std::uint8_t* data, std::size_t size);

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

// Sets up the process before any file is touched: a write past a file-size limit fails instead
// of ending the process, and an interruption (SIGINT, SIGTERM, SIGHUP) removes the unfinished
// output before the process ends by that same signal.
void prepare_process();

// The process's arguments, each as UTF-8 whatever the system's own encoding.
std::vector<std::string> command_line(int argc, char** argv);

// Writes `text` (UTF-8) to standard output as it is, with no line break.
void print(std::string_view text);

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

// Where the result goes.
//
// A regular file, new or existing (also one that a symbolic link leads to), is written to a new
// private file beside it, which commit() renames over it: until then the path shows what it
// showed before. A new output gets the source's read and write permissions, limited by the
// umask; a replaced one keeps its own permissions and, where the process may set them, its owner
// and group.
//
// When no file can be made in the output's folder but the output itself may be written, it is
// cut and written in place, and removed if the run fails. Anything else (a device, a FIFO, a
// terminal, a process's own descriptor named as a path) is written directly and never removed.
//
// An Output that ends without a successful commit() leaves no file of its own behind.
class Output {
  public:
    enum class Opened { ok, same_as_source, failed };

    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { discard(); }

    Opened open(const char* path, const FileInfo& source);
    bool write_all(const std::uint8_t* data, std::size_t size) {
        return file_.write_all(data, size);
    }
    bool commit();

  private:
    enum class Way { none, replace, in_place, direct };

    Opened open_replacement(bool& folder_refused);
    Opened open_in_place(const FileInfo& source);
    Opened open_direct(const char* path, const FileInfo& source);
    void discard();

    Way way_ = Way::none;
    File file_;
    FileInfo opened_;        // the file written, as it was opened
    std::string target_;     // the file the result is for, links resolved
    std::string temporary_;  // the file written instead, until commit()
    std::uint32_t new_permissions_ = 0;
    bool cut_on_failure_ = false;
};

}  // namespace zqr::os
