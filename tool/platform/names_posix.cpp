// SPDX-License-Identifier: BSD-2-Clause
//
// Names on POSIX systems; Linux's unnamed files where marked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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
    std::string tail = ".";
    tail.append(std::to_string(getpid())).append("-").append(std::to_string(attempt));
    tail.append(PRIVATE_SUFFIX);
    std::size_t keep = std::min(beside.size(), std::size_t{NAME_MAX} - 1 - tail.size());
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
    return {parent_of(path), {name_of(path)}};
}

File open_start(const PathParts& parts, const File* base) {
    return open_folder(base != nullptr ? fd_of(*base) : AT_FDCWD, parts.start, 0);
}

File open_folder_at(const File& folder, const NativeString& name) {
    return open_folder(fd_of(folder), name, O_NOFOLLOW);
}

std::optional<FileInfo> info_at(const File& folder, const NativeString& name) {
    struct stat st {};
    if (fstatat(fd_of(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return info_from(st);
}

std::optional<NativeString> read_link(const File& folder, const NativeString& name) {
    // A link holds less than PATH_MAX bytes; a link that fills the buffer is refused.
    char buffer[PATH_MAX];
    const ssize_t length = readlinkat(fd_of(folder), name.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::optional<int> descriptor_named(const char* path) {
    const std::string_view name = path;
    if (name == "/dev/stdin") {
        return STDIN_FILENO;
    }
    if (name == "/dev/stdout") {
        return STDOUT_FILENO;
    }
    if (name == "/dev/stderr") {
        return STDERR_FILENO;
    }
    for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (name.substr(0, prefix.size()) == prefix) {
            const std::string_view digits = name.substr(prefix.size());
            int fd = -1;
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), fd);
            if (error == std::errc{} && end == digits.data() + digits.size() && !digits.empty()) {
                return fd;
            }
        }
    }
    return std::nullopt;
}

File open_existing(const File& folder, const NativeString& name, Access access) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = openat(fd_of(folder), name.c_str(),
                          (access == Access::write ? O_WRONLY : O_RDONLY) | flags);
#ifdef O_PATH
    if (fd < 0 && access == Access::metadata) {
        return File(openat(fd_of(folder), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
#endif
    return File(fd);
}

File open_stream(const char* path) {
    return File(::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC));
}

bool may_write(const File& folder, const NativeString& name) {
    return faccessat(fd_of(folder), name.c_str(), W_OK, AT_EACCESS) == 0;
}

Error create_private_file(const File& folder, const NativeString& beside, PrivateFile& made) {
#ifdef O_TMPFILE
    const int unnamed = openat(fd_of(folder), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        made = {File(unnamed), {}};
        return Error::none;
    }
    if (errno == EACCES || errno == EPERM) {
        return error_from(errno);
    }
    // Otherwise the file system has no unnamed files (EOPNOTSUPP, or EISDIR on old kernels).
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = hidden_name(beside, attempt);
        const int fd = openat(fd_of(folder), name.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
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
    if (!name.empty()) {
        return true;
    }
#ifdef __linux__
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = hidden_name(beside, attempt);
        // Naming an open file takes a privilege, or /proc, which any user may go through.
        const bool linked =
            linkat(fd_of(file), "", fd_of(folder), candidate.c_str(), AT_EMPTY_PATH) == 0 ||
            linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd_of(file))).c_str(),
                   fd_of(folder), candidate.c_str(), AT_SYMLINK_FOLLOW) == 0;
        if (linked) {
            name = std::move(candidate);
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
#else
    static_cast<void>(folder);
    static_cast<void>(beside);
    static_cast<void>(file);
#endif
    return false;
}

Error rename_over(const File& folder, const NativeString& from, const NativeString& to) {
    if (renameat(fd_of(folder), from.c_str(), fd_of(folder), to.c_str()) == 0) {
        return Error::none;
    }
    return error_from(errno);
}

bool refusal_may_pass(Error /*error*/) {
    return false;
}

bool remove(const File& folder, const NativeString& name) {
    return unlinkat(fd_of(folder), name.c_str(), 0) == 0;
}

}  // namespace zqr::os
