// SPDX-License-Identifier: BSD-2-Clause
//
// Names on POSIX systems; Linux's unnamed files where marked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <cstdio>  // renameat2

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <utility>

#include "names.hpp"
#include "posix.hpp"

namespace zqr::os {
namespace {

// Hidden names end so, and say what the file is should one ever be left behind.
constexpr std::string_view PRIVATE_SUFFIX = ".zqr-partial";

// Opens for reading where permission allows, and on EACCES only as a place (O_PATH), which needs
// no read permission on the folder. extra_flags adds O_NOFOLLOW where a link must not be entered.
// A failed open's descriptor goes to File as it is.
File open_folder(int base, const std::string& path, int extra_flags) {
    int fd = openat(base, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
#ifdef O_PATH
    if (fd < 0 && errno == EACCES) {
        fd = openat(base, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | extra_flags);
    }
#endif
    return File(fd);
}

// `.<name>.<pid>-<attempt>.zqr-partial`, within NAME_MAX bytes: the name is cut where needed, and
// never inside a UTF-8 character.
std::string hidden_name(const std::string& beside, int attempt) {
    // Example: beside "report.txt", process 4321 and attempt 2 give
    // ".report.txt.4321-2.zqr-partial".
    std::string tail = ".";
    tail.append(std::to_string(getpid())).append("-").append(std::to_string(attempt));
    tail.append(PRIVATE_SUFFIX);
    // The room for beside is NAME_MAX less the leading dot and the tail; a longer beside is cut.
    std::size_t keep = std::min(beside.size(), std::size_t{NAME_MAX} - 1 - tail.size());
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut steps back until it falls
    // before a lead byte, stopping at 0.
    while (keep > 0 && keep < beside.size() &&
           (static_cast<unsigned char>(beside[keep]) & 0xC0U) == 0x80U) {
        --keep;
    }
    std::string name = ".";
    name.append(beside, 0, keep).append(tail);
    return name;
}

}  // namespace

NativeString native_path(const char* path) {
    return path;
}

NameForm name_form(const char* /*path*/) {
    return NameForm::as_is;  // a name is bytes, taken as they are
}

PathParts split_path(const NativeString& path) {
    PathParts parts;
    // An absolute path starts at the root, any other at "."; empty pieces between slashes are
    // dropped, so "/a//b" gives start "/" and names a, b.
    parts.start.assign(1, !path.empty() && path.front() == '/' ? '/' : '.');
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) {
            parts.names.push_back(path.substr(at, slash - at));
        }
        // With no slash left, find's npos is clamped to the size, so the last piece runs to the
        // end and at passes the size, ending the loop.
        at = slash + 1;
    }
    // A path that ends in a slash names a folder, as "." after it does.
    if (!parts.names.empty() && path.back() == '/') {
        // "a/b/" gives a, b, "."; a path of slashes alone has no names and gets no ".".
        parts.names.emplace_back(".");
    }
    return parts;
}

File open_start(const PathParts& parts, const File* base) {
    // A null base walks from the working folder (AT_FDCWD); openat ignores the base for a start of
    // "/".
    return open_folder(base != nullptr ? fd_of(*base) : AT_FDCWD, parts.start, 0);
}

std::optional<FileInfo> info_at(const File& folder, const NativeString& name) {
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW reports a link itself. Any failure, not only a missing name, gives
    // nothing.
    if (fstatat(fd_of(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return info_from(st);
}

std::optional<NativeString> read_link(const File& folder, const NativeString& name) {
    // A link holds less than PATH_MAX bytes; a link that fills the buffer is refused.
    char buffer[PATH_MAX];
    const ssize_t length = readlinkat(fd_of(folder), name.c_str(), buffer, sizeof buffer);
    // A length of 0 also gives nothing, so empty link text counts as none.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

File open_existing(const File& folder, const NativeString& name, Access access) {
    const int fd = fd_of(folder);
    // O_NOFOLLOW makes opening a link fail, O_NOCTTY keeps a terminal from becoming the
    // controlling one, and no mode here ever truncates.
    const int flags = O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    switch (access) {
        case Access::read:
            // O_NONBLOCK keeps a FIFO from waiting for its other end; for writing, a FIFO without
            // a reader fails at once.
            return File(openat(fd, name.c_str(), O_RDONLY | O_NONBLOCK | flags));
        case Access::write:
            return File(openat(fd, name.c_str(), O_WRONLY | O_NONBLOCK | flags));
        case Access::stream:
            return File(openat(fd, name.c_str(), O_WRONLY | flags));
        case Access::metadata: {
            const int opened = openat(fd, name.c_str(), O_RDONLY | O_NONBLOCK | flags);
#ifdef O_PATH
            if (opened < 0) {
                // O_PATH asks for no permission on the file itself; metadata_posix reaches such a
                // descriptor's attributes through /proc.
                return File(openat(fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            }
#endif
            return File(opened);
        }
        case Access::folder:
            return open_folder(fd, name, O_NOFOLLOW);
    }
    return File();
}

bool kernel_links([[maybe_unused]] const File& folder) {
#ifdef __linux__
    struct statfs system {};
    // /proc's file system, whose links lead to open files rather than to paths.
    return fstatfs(fd_of(folder), &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
#else
    return false;
#endif
}

// No O_NOFOLLOW, so a /proc link reaches the open file itself. No O_NONBLOCK either, so write and
// stream alike wait for a FIFO's reader.
File open_through(const File& folder, const NativeString& name, Access access) {
    const int fd = fd_of(folder);
    switch (access) {
        case Access::read:
            return File(openat(fd, name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
        case Access::write:
        case Access::stream:
            return File(openat(fd, name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
        case Access::metadata:
#ifdef O_PATH
            return File(openat(fd, name.c_str(), O_PATH | O_CLOEXEC));
#else
            return File(openat(fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
#endif
        case Access::folder:
            return open_folder(fd, name, 0);
    }
    return File();
}

bool devices_by_path() {
    return false;
}

File open_device(const char* /*path*/) {
    return File();  // every device is found in its folder
}

bool may_write(const File& folder, const NativeString& name) {
    // AT_EACCESS checks as the effective user and group, as an open would, not as the real ones.
    return faccessat(fd_of(folder), name.c_str(), W_OK, AT_EACCESS) == 0;
}

Error create_private_file(const File& folder, const NativeString& beside, std::uint32_t permissions,
                          PrivateFile& made) {
    const auto mode = static_cast<mode_t>(permissions);
#ifdef O_TMPFILE
    // O_TMPFILE makes a file in the folder with no name; its mode still passes through the umask.
    const int unnamed = openat(fd_of(folder), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (unnamed >= 0) {
        made = {File(unnamed), {}};
        return Error::none;
    }
    // A refusal of permission would refuse a named file too, so it is reported instead of trying
    // names.
    if (errno == EACCES || errno == EPERM) {
        return error_from(errno);
    }
    // Otherwise the file system has no unnamed files (EOPNOTSUPP, or EISDIR on old kernels).
#endif
    // Attempts 0 to 99 are tried. O_EXCL makes a taken name fail with EEXIST, and only that moves
    // on to the next number; 100 taken names give Error::exists.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = hidden_name(beside, attempt);
        const int fd = openat(fd_of(folder), name.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0) {
            made = {File(fd), std::move(name)};
            return Error::none;
        }
        if (errno != EEXIST) {
            return error_from(errno);
        }
    }
    return Error::exists;
}

bool give_name(const File& folder, const NativeString& beside, const File& file,
               NativeString& name) {
    // A file named by create_private_file's fallback needs no other name.
    if (!name.empty()) {
        return true;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = hidden_name(beside, attempt);
        // Only exists, a taken candidate, tries the next number; unsupported or any other error
        // gives up at once.
        const Error error = link_file(file, folder, candidate);
        if (error == Error::none) {
            name = std::move(candidate);
            return true;
        }
        if (error != Error::exists) {
            return false;
        }
    }
    return false;
}

Error link_file([[maybe_unused]] const File& file, [[maybe_unused]] const File& folder,
                [[maybe_unused]] const NativeString& name) {
#ifdef __linux__
    // Naming an open file takes a privilege, or /proc, which any user may go through.
    if (linkat(fd_of(file), "", fd_of(folder), name.c_str(), AT_EMPTY_PATH) == 0 ||
        (errno != EEXIST &&
         linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd_of(file))).c_str(), fd_of(folder),
                name.c_str(), AT_SYMLINK_FOLLOW) == 0)) {
        return Error::none;
    }
    // errno comes from the last linkat that ran: EEXIST from the first when the name was taken.
    return error_from(errno);
#else
    return Error::unsupported;
#endif
}

Error link_name(const File& folder, const NativeString& from, const NativeString& to) {
    if (linkat(fd_of(folder), from.c_str(), fd_of(folder), to.c_str(), 0) == 0) {
        return Error::none;
    }
    return error_from(errno);
}

Error exchange([[maybe_unused]] const File& folder, [[maybe_unused]] const NativeString& a,
               [[maybe_unused]] const NativeString& b) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    // RENAME_EXCHANGE swaps the two names at once, and both must exist.
    if (renameat2(fd_of(folder), a.c_str(), fd_of(folder), b.c_str(), RENAME_EXCHANGE) == 0) {
        return Error::none;
    }
    // Kernels before 3.15 (ENOSYS) and file systems without the exchange (EINVAL) cannot.
    return errno == ENOSYS ? Error::unsupported : error_from(errno);
#else
    return Error::unsupported;
#endif
}

Error rename_over(const File& folder, const NativeString& from, const NativeString& to) {
    // renameat replaces to, if any, in one step; both names are in the same folder.
    if (renameat(fd_of(folder), from.c_str(), fd_of(folder), to.c_str()) == 0) {
        return Error::none;
    }
    return error_from(errno);
}

bool refusal_may_pass(Error /*error*/) {
    return false;
}

bool remove(const File& folder, const NativeString& name) {
    // Flags 0: only a name that is not a folder is removed.
    return unlinkat(fd_of(folder), name.c_str(), 0) == 0;
}

}  // namespace zqr::os
