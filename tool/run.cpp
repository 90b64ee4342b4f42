#include "run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>

#include "byte_buffer.hpp"
#include "ice/ice.hpp"

namespace zqr {
namespace {

// Linux moves at most about 2 GiB per read or write call; stay well below.
constexpr std::size_t IO_CHUNK = std::size_t{1} << 30;

// Prints `text` and then `path` verbatim, never as a format.
void say(std::string_view text, std::string_view path = {}) {
    for (const std::string_view part : {text, path}) {
        if (!part.empty()) {
            std::fwrite(part.data(), 1, part.size(), stdout);
        }
    }
    std::fflush(stdout);
}

bool padded_length(std::size_t length, std::size_t& padded) {
    if (length > std::numeric_limits<std::size_t>::max() - 7) {
        return false;
    }
    padded = (length + 7) & ~std::size_t{7};
    return true;
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }

    void reset(int fd) {
        close();
        fd_ = fd;
    }
    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }

    // Closes once; false when the close reports an error (data may not have reached the file).
    bool close() {
        if (fd_ < 0) {
            return true;
        }
        return ::close(std::exchange(fd_, -1)) == 0;
    }

  private:
    int fd_;
};

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The output file. It is cut to length 0 only once it is known not to be the source, and a
// regular file that is not kept when the object ends is emptied and removed: a failed run
// leaves no partial output behind. Devices, FIFOs and the like are never removed.
class OutputFile {
  public:
    enum class Opened { ok, same_as_source, failed };

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        if (opened_ && !kept_) {
            discard();
        }
    }

    Opened open(const char* path, const struct stat& source) {
        path_ = path;
        // Refused before the open, so that nothing at all happens to the source; the check after
        // the open catches a path swapped in between.
        struct stat existing {};
        if (stat(path, &existing) == 0 && same_file(existing, source)) {
            return Opened::same_as_source;
        }
        file_.reset(::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
        if (!file_.is_open()) {
            return Opened::failed;
        }
        if (fstat(file_.get(), &stat_) != 0) {
            file_.close();
            return Opened::failed;
        }
        if (same_file(stat_, source)) {
            file_.close();
            return Opened::same_as_source;
        }
        opened_ = true;
        if (S_ISREG(stat_.st_mode) && ftruncate(file_.get(), 0) != 0) {
            return Opened::failed;
        }
        return Opened::ok;
    }

    bool write_all(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            const ssize_t written = ::write(file_.get(), data, std::min(size, IO_CHUNK));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    bool close() { return file_.close(); }

    void keep() { kept_ = true; }

  private:
    void discard() {
        if (!S_ISREG(stat_.st_mode)) {
            return;
        }
        if (file_.is_open()) {
            static_cast<void>(ftruncate(file_.get(), 0));
        }
        // Only the name of the file itself goes: a symbolic link that led to it is the user's.
        struct stat now {};
        if (lstat(path_, &now) == 0 && same_file(now, stat_)) {
            unlink(path_);
        }
    }

    const char* path_ = nullptr;
    FileDescriptor file_;
    struct stat stat_ {};
    bool opened_ = false;  // this run opened it, so a failure may remove it
    bool kept_ = false;
};

enum class ReadResult { ok, failed, out_of_memory };

// Reads the source to its end into `buffer`, whose bytes past `length` stay zero. A regular
// file's size sets the first allocation; anything else (a pipe, a device, a file that grows)
// makes the buffer grow as data arrives. A regular file that ends before its size has failed.
ReadResult read_source(int fd, const struct stat& source, ByteBuffer& buffer, std::size_t& length) {
    std::size_t capacity = 0;
    if (S_ISREG(source.st_mode) && source.st_size > 0) {
        const auto size = static_cast<std::uint64_t>(source.st_size);
        if (size > std::numeric_limits<std::size_t>::max() ||
            !padded_length(static_cast<std::size_t>(size), capacity)) {
            return ReadResult::out_of_memory;
        }
    }
    if (!buffer.allocate(capacity)) {
        return ReadResult::out_of_memory;
    }
    length = 0;
    std::array<std::uint8_t, std::size_t{64} << 10> overflow;
    while (true) {
        const bool full = length == buffer.size();
        std::uint8_t* target = full ? overflow.data() : buffer.data() + length;
        const std::size_t room =
            full ? overflow.size() : std::min(buffer.size() - length, IO_CHUNK);
        const ssize_t got = ::read(fd, target, room);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return ReadResult::failed;
        }
        if (got == 0) {
            break;
        }
        const auto count = static_cast<std::size_t>(got);
        if (full) {
            const std::size_t doubled = std::max(buffer.size() * 2, std::size_t{1} << 20);
            if (doubled < buffer.size() || !buffer.grow(doubled)) {
                return ReadResult::out_of_memory;
            }
            std::copy_n(overflow.data(), count, buffer.data() + length);
        }
        length += count;
    }
    if (S_ISREG(source.st_mode) && length < static_cast<std::uint64_t>(source.st_size)) {
        return ReadResult::failed;
    }
    return ReadResult::ok;
}

struct KeyDeleter {
    void operator()(ice::IceKey* key) const { ice::destroy_key(key); }
};

}  // namespace

int run(int argc, const char* const* argv, Direction direction, std::string_view usage) {
    if (argc != 3) {
        say(usage);
        return STATUS_USAGE;
    }
    const char* const source_path = argv[1];
    const char* const output_path = argv[2];

    FileDescriptor source(::open(source_path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat source_stat {};
    if (!source.is_open() || fstat(source.get(), &source_stat) != 0 ||
        S_ISDIR(source_stat.st_mode)) {
        say("File not found: ", source_path);
        return STATUS_SOURCE_NOT_FOUND;
    }

    OutputFile output;
    switch (output.open(output_path, source_stat)) {
        case OutputFile::Opened::ok:
            break;
        case OutputFile::Opened::same_as_source:
            say("Source and output are the same file: ", output_path);
            return STATUS_FAILED;
        case OutputFile::Opened::failed:
            say("Cannot write file: ", output_path);
            return STATUS_FAILED;
    }

    ByteBuffer input;
    std::size_t length = 0;
    switch (read_source(source.get(), source_stat, input, length)) {
        case ReadResult::ok:
            break;
        case ReadResult::failed:
            say("Cannot read file: ", source_path);
            return STATUS_FAILED;
        case ReadResult::out_of_memory:
            say("Out of memory");
            return STATUS_FAILED;
    }
    if (direction == Direction::decrypt && length % 8 != 0) {
        say("Not an encrypted file: ", source_path);
        return STATUS_FAILED;
    }

    std::size_t padded = 0;
    ByteBuffer result;
    if (!padded_length(length, padded) || !result.allocate(padded)) {
        say("Out of memory");
        return STATUS_FAILED;
    }
    const std::unique_ptr<ice::IceKey, KeyDeleter> key(ice::create_key(0));
    if (!key) {
        say("Out of memory");
        return STATUS_FAILED;
    }
    ice::set_key(key.get(), BUILTIN_KEY.data());

    const auto crypt = direction == Direction::encrypt ? ice::encrypt_blocks : ice::decrypt_blocks;
    crypt(key.get(), input.data(), result.data(), padded / 8);

    const bool written = output.write_all(result.data(), padded);
    source.close();
    if (!written || !output.close()) {
        say("Cannot write file: ", output_path);
        return STATUS_FAILED;
    }
    output.keep();
    return STATUS_OK;
}

}  // namespace zqr
