// SPDX-License-Identifier: BSD-2-Clause
//
// Faults the tests cannot stage on a real file system, injected into a tool by LD_PRELOAD: the
// C library's calls below fail as ZQR_FAULTS (a comma-separated list) says, and do their work
// otherwise. Read by this library only; the tools read no environment.
//
//   no-tmpfile     openat with O_TMPFILE fails as on a file system without unnamed files
//   no-exchange    renameat2 with RENAME_EXCHANGE fails as on a file system without it
//   flush-folder   fsync of a folder fails (EIO)
//   close-written  close of a regular file open for writing closes it, then reports EIO
//   keep-hidden    unlinkat of a name holding ".zqr-partial" fails (EIO)
// openat and openat64 are defined apart, whatever the build's flags would redirect.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool fault(const char* name) {
    const char* faults = std::getenv("ZQR_FAULTS");
    if (faults == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(name);
    for (const char* at = faults; (at = std::strstr(at, name)) != nullptr; at += length) {
        const bool starts = at == faults || at[-1] == ',';
        const bool ends = at[length] == '\0' || at[length] == ',';
        if (starts && ends) {
            return true;
        }
    }
    return false;
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using OpenAt = int (*)(int, const char*, int, ...);

int open_at(const char* real, int folder, const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE && fault("no-tmpfile")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return next<OpenAt>(real)(folder, path, flags, mode);
}

mode_t mode_argument(int flags, std::va_list arguments) {
    const bool takes_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return takes_mode ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

int openat(int folder, const char* path, int flags, ...) {
    std::va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_at("openat", folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
    std::va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_at("openat64", folder, path, flags, mode);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to,
              unsigned int flags) {
    if ((flags & RENAME_EXCHANGE) != 0 && fault("no-exchange")) {
        errno = EINVAL;
        return -1;
    }
    using RenameAt2 = int (*)(int, const char*, int, const char*, unsigned int);
    return next<RenameAt2>("renameat2")(from_folder, from, to_folder, to, flags);
}

int fsync(int fd) {
    struct stat st {};
    if (fault("flush-folder") && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return next<int (*)(int)>("fsync")(fd);
}

int close(int fd) {
    struct stat st {};
    const int flags = fcntl(fd, F_GETFL);
    const bool written =
        flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const int closed = next<int (*)(int)>("close")(fd);
    if (closed == 0 && written && fault("close-written")) {
        errno = EIO;
        return -1;
    }
    return closed;
}

int unlinkat(int folder, const char* path, int flags) {
    if (std::strstr(path, ".zqr-partial") != nullptr && fault("keep-hidden")) {
        errno = EIO;
        return -1;
    }
    return next<int (*)(int, const char*, int)>("unlinkat")(folder, path, flags);
}

}  // extern "C"
