// SPDX-License-Identifier: BSD-2-Clause
//
// Open files on POSIX systems; Linux's write-behind and pipe sizes where marked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files.hpp"
#include "posix.hpp"

namespace zqr::os {
namespace {

// One read or write call moves at most this much; Linux stops near 2 GiB anyway.
constexpr std::size_t MAX_TRANSFER = std::size_t{1} << 30;

// Linux's sync_file_range; the final fsync makes up for it where it fails or is missing.
void sync_range([[maybe_unused]] const File& file, [[maybe_unused]] std::uint64_t offset,
                [[maybe_unused]] std::uint64_t length, [[maybe_unused]] bool wait) {
#ifdef __linux__
    // With `wait`, it waits for any writeback already under way in the range, starts writing the
    // range, then waits until it is done; without it, it only starts the writing. Its result is
    // not checked.
    const unsigned int flags =
        wait ? SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER
             : SYNC_FILE_RANGE_WRITE;
    // A length of zero reaches to the end of the file.
    sync_file_range(fd_of(file), static_cast<off_t>(offset), static_cast<off_t>(length), flags);
#endif
}

}  // namespace

// Sorts the stat into the tool's four kinds; sockets, FIFOs and devices all become `other`.
// `flags` stays 0, since it is a Windows field.
FileInfo info_from(const struct stat& st) {
    FileInfo info;
    info.kind = S_ISREG(st.st_mode)   ? Kind::regular
                : S_ISDIR(st.st_mode) ? Kind::directory
                : S_ISLNK(st.st_mode) ? Kind::link
                                      : Kind::other;
    // A negative size is taken as 0, so the unsigned field never holds a wrapped value.
    info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    info.volume = static_cast<std::uint64_t>(st.st_dev);
    info.index = static_cast<std::uint64_t>(st.st_ino);
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the type bits:
    // mode 0100644 gives 0644.
    info.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    info.owner = static_cast<std::uint32_t>(st.st_uid);
    info.group = static_cast<std::uint32_t>(st.st_gid);
    info.links = static_cast<std::uint64_t>(st.st_nlink);
    return info;
}

// Maps errno to the few kinds the tool tells apart; anything unlisted, such as ENOSPC, becomes
// `other`.
Error error_from(int number) {
    switch (number) {
        case 0:
            return Error::none;
        case EACCES:
            return Error::denied;
        case EPERM:
            return Error::not_permitted;
        case EEXIST:
        // A rename onto a folder that is not empty fails with ENOTEMPTY, which counts as a taken
        // name.
        case ENOTEMPTY:
            return Error::exists;
        case ENOENT:
            return Error::missing;
        case EBUSY:
            return Error::busy;
        case EXDEV:
            return Error::other_volume;
        case EOPNOTSUPP:
        case EINVAL:
        case EISDIR:  // O_TMPFILE on kernels that predate it
#if defined(ENOTSUP) && ENOTSUP != EOPNOTSUPP
        case ENOTSUP:
#endif
            return Error::unsupported;
        case ENXIO:
            return Error::no_device;
        default:
            return Error::other;
    }
}

bool same_file(const FileInfo& a, const FileInfo& b) {
    return a.volume == b.volume && a.index == b.index;
}

// Stops short only at the end of the source, so the count falls below `size` only there. An error
// after some bytes arrived returns nothing, and those bytes are not counted.
std::optional<std::size_t> File::read_full(std::uint8_t* data, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd_of(*this), data + done, std::min(size - done, MAX_TRANSFER));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        // A read of zero means the end of the source: the count so far is returned.
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// A write that moves zero bytes counts as a failure, so a descriptor that takes nothing cannot
// loop forever.
bool File::write_all(const std::uint8_t* data, std::size_t size) const {
    while (size > 0) {
        const ssize_t written = ::write(fd_of(*this), data, std::min(size, MAX_TRANSFER));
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

bool File::close() {
    if (!is_open()) {
        return true;
    }
    // The handle is released before `::close` is called, so even a failing close leaves the File
    // closed and never closes the descriptor twice.
    return ::close(static_cast<int>(release())) == 0;
}

std::optional<FileInfo> File::info() const {
    struct stat st {};
    if (fstat(fd_of(*this), &st) != 0) {
        return std::nullopt;
    }
    return info_from(st);
}

Opened open_for_reading(const char* path) {
    // O_NOCTTY keeps a terminal opened as a source from becoming the controlling terminal.
    // O_CLOEXEC keeps the descriptor from child programs.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    // On failure `fd` is -1, which equals CLOSED, so the returned File is not open.
    return {File(fd), fd < 0 ? error_from(errno) : Error::none};
}

std::optional<FileInfo> look_up(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0) {
        return std::nullopt;
    }
    return info_from(st);
}

std::optional<Descriptor> descriptor_info(int number) {
    // F_GETFL fails on a closed descriptor, which gives nothing. Writable means an access mode of
    // O_WRONLY or O_RDWR.
    const int flags = fcntl(number, F_GETFL);
    struct stat st {};
    if (flags < 0 || fstat(number, &st) != 0) {
        return std::nullopt;
    }
    return Descriptor{info_from(st), (flags & O_ACCMODE) != O_RDONLY};
}

File duplicate_descriptor(int number) {
    // The duplicate shares the original's open file and so its position; on failure -1 gives a
    // File that is not open.
    return File(fcntl(number, F_DUPFD_CLOEXEC, 0));
}

bool set_pipe_capacity([[maybe_unused]] const File& file, [[maybe_unused]] std::size_t bytes) {
#ifdef F_SETPIPE_SZ
    // The call fails on anything but a pipe. Linux may round the size up.
    return fcntl(fd_of(file), F_SETPIPE_SZ, static_cast<int>(bytes)) >= 0;
#else
    return false;
#endif
}

void start_writeback(const File& file, std::uint64_t offset, std::uint64_t length) {
    sync_range(file, offset, length, false);
}

void wait_for_writeback(const File& file, std::uint64_t offset, std::uint64_t length) {
    sync_range(file, offset, length, true);
}

bool flush(const File& file) {
    // Pipes, terminals and devices have nothing to flush (EINVAL).
    return fsync(fd_of(file)) == 0 || errno == EINVAL;
}

bool flush_folder(const File& folder) {
    // A folder open only as a place (EBADF) cannot be flushed by this user; some file systems
    // keep names on disk themselves (EINVAL).
    return fsync(fd_of(folder)) == 0 || errno == EBADF || errno == EINVAL;
}

bool truncate(const File& file) {
    return ftruncate(fd_of(file), 0) == 0;
}

// lseek returns the new offset, so success is exactly 0.
bool rewind(const File& file) {
    return lseek(fd_of(file), 0, SEEK_SET) == 0;
}

}  // namespace zqr::os
