// SPDX-License-Identifier: BSD-2-Clause
//
// The tools' primitives on POSIX systems. Linux's extras (unnamed files, write-behind, extended
// attributes) are marked as such and degrade to plain POSIX elsewhere.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "os.hpp"

// Sources and outputs past 2 GiB need a 64-bit file offset on every target.
static_assert(sizeof(off_t) >= 8, "build with _FILE_OFFSET_BITS=64");

namespace zqr::os {
namespace {

// One read or write call moves at most this much; Linux stops near 2 GiB anyway.
constexpr std::size_t MAX_TRANSFER = std::size_t{1} << 30;

// What a pipe source is asked to hold: Linux's default limit for an unprivileged user
// (/proc/sys/fs/pipe-max-size).
[[maybe_unused]] constexpr int PIPE_BYTES = 1 << 20;

// Links followed from an output path before giving up, as the kernel does (ELOOP).
constexpr int MAX_LINK_HOPS = 40;

// Hidden names end so, and say what the file is should one ever be left behind.
constexpr std::string_view PRIVATE_SUFFIX = ".zqr-partial";

int fd_of(const File& file) {
    return static_cast<int>(file.handle());
}

FileInfo info_from(const struct stat& st) {
    FileInfo info;
    info.kind = S_ISREG(st.st_mode)   ? Kind::regular
                : S_ISDIR(st.st_mode) ? Kind::directory
                                      : Kind::other;
    info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    info.volume = static_cast<std::uint64_t>(st.st_dev);
    info.index = static_cast<std::uint64_t>(st.st_ino);
    info.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    return info;
}

// --- Interruption ------------------------------------------------------------------------

// Every signal whose default action ends the process and that a user, a terminal, a parent or the
// system sends on its own; the real-time signals are added at run time. SIGXFSZ is ignored
// instead, so that a write past a file-size limit fails. Faults (SIGSEGV and the like) keep their
// defaults.
constexpr int TERMINATING[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,
    SIGUSR2,   SIGXCPU, SIGVTALRM, SIGPROF, SIGABRT, SIGTRAP, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

const sigset_t& terminating_signals() {
    static const sigset_t set = [] {
        sigset_t all;
        sigemptyset(&all);
        for (const int number : TERMINATING) {
            sigaddset(&all, number);
        }
#ifdef SIGRTMIN
        for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
            sigaddset(&all, number);
        }
#endif
        return all;
    }();
    return set;
}

// What an interruption undoes. The handler runs only on the thread that writes the output, since
// every other thread starts with these signals blocked, and that thread changes the record only
// with them blocked: the handler always sees it whole.
enum class Undo : int { nothing, remove, empty };
std::atomic<Undo> undo{Undo::nothing};
std::atomic<int> undo_fd{-1};  // the folder to remove from, or the file to empty
char undo_name[NAME_MAX + 1];
std::atomic<bool> run_succeeded{false};
static_assert(std::atomic<Undo>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

extern "C" void on_terminating_signal(int number) {
    if (run_succeeded.load()) {
        return;  // the output is complete and in place: the run's own status stands
    }
    switch (undo.load()) {
        case Undo::nothing:
            break;
        case Undo::remove:
            unlinkat(undo_fd.load(), undo_name, 0);
            break;
        case Undo::empty: {
            [[maybe_unused]] const int emptied = ftruncate(undo_fd.load(), 0);
            break;
        }
    }
    undo.store(Undo::nothing);
    // Ends the process by the same signal once the handler returns and unblocks it.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(number, &default_action, nullptr);
    raise(number);
}

thread_local int held_depth = 0;
thread_local sigset_t held_saved;

// --- Paths ---------------------------------------------------------------------------------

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

// A folder, open for reading where the user may, so that it can be flushed; else only as a place
// (Linux), which is enough to make and rename files in it.
File open_folder(int base, const std::string& path) {
    int fd = openat(base, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    if (fd < 0 && errno == EACCES) {
        fd = openat(base, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
#endif
    return File(fd);
}

// A link in a world-writable sticky folder is followed only when it belongs to the user or to the
// folder's owner: otherwise anyone could plant one that leads the user's output onto a file of
// theirs elsewhere.
bool may_follow(const File& folder, const struct stat& link) {
    struct stat st {};
    if (fstat(fd_of(folder), &st) != 0) {
        return false;
    }
    const bool sticky_and_open = (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
    return !sticky_and_open || link.st_uid == geteuid() || link.st_uid == st.st_uid;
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

// A file that can be read for its attributes: opened for reading where the user may, else (Linux)
// only as a place, whose attributes are then reached through /proc.
struct AttributeSource {
    File file;
    bool by_path = false;
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_of(file)); }
};

AttributeSource open_for_attributes(const File& folder, const std::string& name) {
    const int fd = openat(fd_of(folder), name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        return {File(fd), false};
    }
#ifdef O_PATH
    return {File(openat(fd_of(folder), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)), true};
#else
    return {};
#endif
}

#ifdef __linux__
constexpr const char* ACCESS_ACL = "system.posix_acl_access";

std::vector<char> list_attributes(const AttributeSource& from) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = from.by_path ? listxattr(from.path().c_str(), nullptr, 0)
                                          : flistxattr(fd_of(from.file), nullptr, 0);
        if (size <= 0) {
            return {};
        }
        std::vector<char> names(static_cast<std::size_t>(size));
        const ssize_t got = from.by_path
                                ? listxattr(from.path().c_str(), names.data(), names.size())
                                : flistxattr(fd_of(from.file), names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return names;
        }
        if (errno != ERANGE) {
            return {};
        }
    }
    return {};
}

std::optional<std::vector<char>> attribute(const AttributeSource& from, const char* name) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = from.by_path ? getxattr(from.path().c_str(), name, nullptr, 0)
                                          : fgetxattr(fd_of(from.file), name, nullptr, 0);
        if (size < 0) {
            return std::nullopt;
        }
        std::vector<char> value(static_cast<std::size_t>(size));
        const ssize_t got = from.by_path
                                ? getxattr(from.path().c_str(), name, value.data(), value.size())
                                : fgetxattr(fd_of(from.file), name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Copies every extended attribute that can be copied, the access ACL among them; false when the
// old file's access ACL could not be given to the new one.
bool copy_attributes(const AttributeSource& from, const File& to) {
    bool acl_copied = true;
    const std::vector<char> names = list_attributes(from);
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        const auto value = attribute(from, name);
        // A security label without the privilege to set it, say, is skipped.
        const bool copied =
            value && fsetxattr(fd_of(to), name, value->data(), value->size(), 0) == 0;
        if (!copied && std::strcmp(name, ACCESS_ACL) == 0) {
            acl_copied = false;
        }
    }
    return acl_copied;
}
#endif

}  // namespace

bool same_file(const FileInfo& a, const FileInfo& b) {
    return a.volume == b.volume && a.index == b.index;
}

// --- File ----------------------------------------------------------------------------------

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
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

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
    return ::close(static_cast<int>(release())) == 0;
}

std::optional<FileInfo> File::info() const {
    struct stat st {};
    if (fstat(fd_of(*this), &st) != 0) {
        return std::nullopt;
    }
    return info_from(st);
}

// --- Process -------------------------------------------------------------------------------

void prepare_process() {
    signal(SIGXFSZ, SIG_IGN);
    const sigset_t& all = terminating_signals();
    for (int number = 1; number < NSIG; ++number) {
        if (sigismember(&all, number) != 1) {
            continue;
        }
        struct sigaction current {};
        if (sigaction(number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;  // started immune (nohup, a background job): stay so
        }
        struct sigaction action {};
        action.sa_handler = on_terminating_signal;
        action.sa_flags = SA_RESTART;
        action.sa_mask = all;
        sigaction(number, &action, nullptr);
    }
}

std::vector<std::string> command_line(int argc, char** argv) {
    return {argv, argv + argc};
}

void print(std::string_view text, Channel channel) {
    const int fd = channel == Channel::standard_error ? STDERR_FILENO : STDOUT_FILENO;
    // A pipe without a reader fails the write instead of ending the process by SIGPIPE; the
    // signal that write raises for this thread is taken back before the old mask returns.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &saved);
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (errno == EPIPE && sigismember(&saved, SIGPIPE) != 1) {
                const timespec no_wait{};
                sigtimedwait(&pipe_signal, nullptr, &no_wait);
            }
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

std::optional<FileInfo> standard_output_info() {
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) != 0) {
        return std::nullopt;
    }
    return info_from(st);
}

InterruptionsHeld::InterruptionsHeld() {
    if (held_depth++ == 0) {
        pthread_sigmask(SIG_BLOCK, &terminating_signals(), &held_saved);
    }
}

InterruptionsHeld::~InterruptionsHeld() {
    if (--held_depth == 0) {
        pthread_sigmask(SIG_SETMASK, &held_saved, nullptr);
    }
}

void Cleanup::remove(const File& folder, const NativeString& name) {
    const InterruptionsHeld held;
    if (name.size() >= sizeof undo_name) {
        undo.store(Undo::nothing);
        return;
    }
    std::memcpy(undo_name, name.c_str(), name.size() + 1);
    undo_fd.store(fd_of(folder));
    undo.store(Undo::remove);
}

void Cleanup::empty(const File& file) {
    const InterruptionsHeld held;
    undo_fd.store(fd_of(file));
    undo.store(Undo::empty);
}

void Cleanup::disarm() {
    const InterruptionsHeld held;
    undo.store(Undo::nothing);
}

void Cleanup::succeeded() {
    run_succeeded.store(true);
}

// --- Sources -------------------------------------------------------------------------------

std::optional<Source> open_source(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENXIO) {
        // A socket cannot be opened by name, but the process holds it already.
        if (const auto inherited = descriptor_named(path)) {
            fd = fcntl(*inherited, F_DUPFD_CLOEXEC, 0);
        }
    }
#ifdef F_SETPIPE_SZ
    // A pipe holds 64 KiB by default, so a chunk would fill in many small reads; a larger one
    // lets the writer run ahead. Up to what the system lets any user have; a refusal changes
    // nothing else.
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        fcntl(fd, F_SETPIPE_SZ, PIPE_BYTES);
    }
#endif
    return source_from(File(fd));
}

std::optional<FileInfo> look_up(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0) {
        return std::nullopt;
    }
    return info_from(st);
}

// --- Outputs -------------------------------------------------------------------------------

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

File duplicate_descriptor(int number) {
    return File(fcntl(number, F_DUPFD_CLOEXEC, 0));
}

std::optional<Location> resolve_output(const char* path) {
    Location location{open_folder(AT_FDCWD, parent_of(path)), name_of(path)};
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        if (!location.folder.is_open() || location.name.empty()) {
            return std::nullopt;
        }
        struct stat st {};
        if (fstatat(fd_of(location.folder), location.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode)) {
            return location;  // nothing there yet, or no link
        }
        if (!may_follow(location.folder, st)) {
            return std::nullopt;
        }
        // A link holds less than PATH_MAX bytes; a link that fills the buffer is refused.
        char buffer[PATH_MAX];
        const ssize_t length =
            readlinkat(fd_of(location.folder), location.name.c_str(), buffer, sizeof buffer);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
            return std::nullopt;  // gone meanwhile, or too long
        }
        const std::string target(buffer, static_cast<std::size_t>(length));
        // A relative link leads on from the link's own folder.
        const int base = target.front() == '/' ? AT_FDCWD : fd_of(location.folder);
        location = Location{open_folder(base, parent_of(target)), name_of(target)};
    }
    return std::nullopt;
}

std::optional<FileInfo> info_at(const File& folder, const NativeString& name) {
    struct stat st {};
    if (fstatat(fd_of(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return info_from(st);
}

bool may_write(const File& folder, const NativeString& name) {
    return faccessat(fd_of(folder), name.c_str(), W_OK, AT_EACCESS) == 0;
}

File open_existing(const File& folder, const NativeString& name, Access access) {
    const int mode = access == Access::read ? O_RDONLY : O_WRONLY;
    return File(
        openat(fd_of(folder), name.c_str(), mode | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

File open_stream(const char* path) {
    return File(::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC));
}

Result create_private_file(const File& folder, const NativeString& beside, PrivateFile& made) {
    const auto refused = [] { return errno == EACCES || errno == EPERM; };
#ifdef O_TMPFILE
    const int unnamed = openat(fd_of(folder), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        made = {File(unnamed), {}};
        return Result::done;
    }
    if (refused()) {
        return Result::refused;
    }
    // Otherwise the file system has no unnamed files (EOPNOTSUPP, or EISDIR on old kernels).
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = hidden_name(beside, attempt);
        const int fd = openat(fd_of(folder), name.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            made = {File(fd), std::move(name)};
            return Result::done;
        }
        if (errno != EEXIST) {
            return refused() ? Result::refused : Result::failed;
        }
    }
    return Result::failed;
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

bool names_file(const File& folder, const NativeString& name, const FileInfo& info) {
    const auto now = info_at(folder, name);
    return now && same_file(*now, info);
}

Result rename_over(const File& folder, const NativeString& from, const NativeString& to) {
    if (renameat(fd_of(folder), from.c_str(), fd_of(folder), to.c_str()) == 0) {
        return Result::done;
    }
    // Another user's file in a sticky folder, a mount point, a name on another file system.
    return errno == EPERM || errno == EBUSY || errno == EXDEV ? Result::refused : Result::failed;
}

bool remove(const File& folder, const NativeString& name) {
    return unlinkat(fd_of(folder), name.c_str(), 0) == 0;
}

std::uint32_t new_output_permissions(std::uint32_t source_permissions) {
    const mode_t mask = umask(0);
    umask(mask);
    return source_permissions & 0666U & ~static_cast<std::uint32_t>(mask);
}

bool set_permissions(const File& file, std::uint32_t permissions) {
    return fchmod(fd_of(file), static_cast<mode_t>(permissions)) == 0;
}

void copy_metadata(const File& folder, const NativeString& name, const File& to) {
    const AttributeSource from = open_for_attributes(folder, name);
    struct stat st {};
    if (!from.file.is_open() || fstat(fd_of(from.file), &st) != 0) {
        return;
    }
    // Owner and group each on their own: a user who may not give the file away may still give it
    // a group of theirs. The owner first, since changing it can clear permission bits. Where one
    // is refused, the file stays the user's, or keeps the group its folder gave it.
    [[maybe_unused]] const int owner_set = fchown(fd_of(to), st.st_uid, static_cast<gid_t>(-1));
    [[maybe_unused]] const int group_set = fchown(fd_of(to), static_cast<uid_t>(-1), st.st_gid);
    const auto permissions = static_cast<mode_t>(st.st_mode & 0777);
#ifdef __linux__
    // An ACL the new file took from its folder's default is not the old file's.
    fremovexattr(fd_of(to), ACCESS_ACL);
    fchmod(fd_of(to), permissions);
    if (!copy_attributes(from, to)) {
        // Without its ACL, the group bits (the ACL's mask) would reach the whole group.
        fchmod(fd_of(to), permissions & ~static_cast<mode_t>(S_IRWXG));
    }
#else
    fchmod(fd_of(to), permissions);
#endif
}

namespace {

// Linux's sync_file_range; the final fsync makes up for it where it fails or is missing.
void sync_range([[maybe_unused]] const File& file, [[maybe_unused]] std::uint64_t offset,
                [[maybe_unused]] std::uint64_t length, [[maybe_unused]] bool wait) {
#ifdef __linux__
    const unsigned int flags =
        wait ? SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER
             : SYNC_FILE_RANGE_WRITE;
    sync_file_range(fd_of(file), static_cast<off_t>(offset), static_cast<off_t>(length), flags);
#endif
}

}  // namespace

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

}  // namespace zqr::os
