// The tools' operating-system calls on POSIX systems. Linux-only behaviour is marked as such and
// degrades to plain POSIX elsewhere.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <string>
#include <utility>

#include "os.hpp"

namespace zqr::os {
namespace {

// One read or write call moves at most this much; Linux stops near 2 GiB anyway.
constexpr std::size_t MAX_TRANSFER = std::size_t{1} << 30;

// Links followed from an output path before giving up, as the kernel does (ELOOP).
constexpr int MAX_LINK_HOPS = 40;

constexpr int INTERRUPTIONS[] = {SIGINT, SIGTERM, SIGHUP};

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

// The file an interruption removes: the output's unfinished file, or nothing. A plain pointer
// in a lock-free atomic is safe to read in a signal handler on any thread.
std::atomic<const char*> unfinished_file{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

extern "C" void on_interruption(int signal_number) {
    if (const char* path = unfinished_file.load(); path != nullptr) {
        unlink(path);
    }
    // The handler was reset to the default on entry, so this ends the process by the same signal
    // once the handler returns and the signal is no longer blocked.
    raise(signal_number);
}

// Holds the interruptions back while the unfinished file and its record change together. Only
// the main thread changes them, and only while no other thread runs.
class InterruptionsHeld {
  public:
    InterruptionsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal_number : INTERRUPTIONS) {
            sigaddset(&held, signal_number);
        }
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    InterruptionsHeld(const InterruptionsHeld&) = delete;
    InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;
    ~InterruptionsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

  private:
    sigset_t previous_{};
};

// --- Paths ---------------------------------------------------------------------------------

// The descriptor that /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N names.
std::optional<int> own_descriptor(std::string_view path) {
    if (path == "/dev/stdin") {
        return 0;
    }
    if (path == "/dev/stdout") {
        return 1;
    }
    if (path == "/dev/stderr") {
        return 2;
    }
    for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.substr(0, prefix.size()) == prefix) {
            const std::string_view digits = path.substr(prefix.size());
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

// The path of the file that `path` finally leads to through symbolic links in its last
// component; the path itself when it is no link or names nothing yet.
std::optional<std::string> follow_links(const char* path) {
    std::string current = path;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = readlink(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
            return std::nullopt;
        }
        target.resize(static_cast<std::size_t>(length));
        current = target.front() == '/' ? target : parent_of(current).append("/").append(target);
    }
    return std::nullopt;
}

mode_t current_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

bool same_file(const FileInfo& a, const FileInfo& b) {
    return a.volume == b.volume && a.index == b.index;
}

// --- File ----------------------------------------------------------------------------------

std::optional<std::size_t> File::read_full(std::uint8_t* data, std::size_t size) {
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

bool File::write_all(const std::uint8_t* data, std::size_t size) {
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
    for (const int signal_number : INTERRUPTIONS) {
        struct sigaction current {};
        sigaction(signal_number, nullptr, &current);
        if (current.sa_handler == SIG_IGN) {
            continue;  // started immune (nohup, a background job): stay so
        }
        struct sigaction action {};
        action.sa_handler = on_interruption;
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        sigemptyset(&action.sa_mask);
        for (const int other : INTERRUPTIONS) {
            sigaddset(&action.sa_mask, other);
        }
        sigaction(signal_number, &action, nullptr);
    }
}

std::vector<std::string> command_line(int argc, char** argv) {
    return {argv, argv + argc};
}

void print(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::optional<Source> open_source(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENXIO) {
        // A socket cannot be opened by name, but the process holds it already.
        if (const auto inherited = own_descriptor(path)) {
            fd = fcntl(*inherited, F_DUPFD_CLOEXEC, 0);
        }
    }
    return source_from(File(fd));
}

std::optional<FileInfo> look_up(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0) {
        return std::nullopt;
    }
    return info_from(st);
}

// --- Output --------------------------------------------------------------------------------

Output::Opened Output::open(const char* path, const FileInfo& source) {
    const auto existing = look_up(path);
    if (own_descriptor(path) || (existing && existing->kind == Kind::other)) {
        return open_direct(path, source);
    }
    if (existing && existing->kind == Kind::directory) {
        return Opened::failed;
    }
    const auto target = follow_links(path);
    if (!target) {
        return Opened::failed;
    }
    target_ = *target;
    if (name_of(target_).empty()) {
        return Opened::failed;
    }
    // A file the user may not write is not replaced behind its back, however open its folder.
    if (existing && faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
        return Opened::failed;
    }
    new_permissions_ = source.permissions & 0666 & ~static_cast<std::uint32_t>(current_umask());
    bool folder_refused = false;
    const Opened opened = open_replacement(folder_refused);
    // A folder the user may not write can still hold a file the user may write.
    if (opened == Opened::failed && folder_refused && existing && existing->kind == Kind::regular) {
        return open_in_place(source);
    }
    return opened;
}

Output::Opened Output::open_replacement(bool& folder_refused) {
    // The name says what the file is, should a killed run ever leave it behind.
    const std::string stem = parent_of(target_) + "/." + name_of(target_).substr(0, 64) + "." +
                             std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = stem + std::to_string(attempt) + ".zqr-partial";
        const InterruptionsHeld held;
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0) {
            file_ = File(fd);
            temporary_ = candidate;
            unfinished_file.store(temporary_.c_str());
            way_ = Way::replace;
            return Opened::ok;
        }
        if (errno != EEXIST) {
            folder_refused = errno == EACCES || errno == EPERM;
            return Opened::failed;
        }
    }
    return Opened::failed;
}

Output::Opened Output::open_in_place(const FileInfo& source) {
    const InterruptionsHeld held;
    File file(::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    const auto info = file.is_open() ? file.info() : std::nullopt;
    if (!info || info->kind != Kind::regular) {
        return Opened::failed;
    }
    if (same_file(*info, source)) {
        return Opened::same_as_source;
    }
    if (ftruncate(fd_of(file), 0) != 0) {
        return Opened::failed;
    }
    file_ = std::move(file);
    opened_ = *info;
    way_ = Way::in_place;
    unfinished_file.store(target_.c_str());
    return Opened::ok;
}

Output::Opened Output::open_direct(const char* path, const FileInfo& source) {
    const auto inherited = own_descriptor(path);
    // A descriptor the shell opened for appending keeps its contents.
    const bool append = inherited && fcntl(*inherited, F_GETFL) >= 0 &&
                        (fcntl(*inherited, F_GETFL) & O_APPEND) != 0;
    int fd = ::open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : 0));
    if (fd < 0 && errno == ENXIO && inherited) {
        fd = fcntl(*inherited, F_DUPFD_CLOEXEC, 0);
    }
    File file(fd);
    const auto info = file.is_open() ? file.info() : std::nullopt;
    if (!info) {
        return Opened::failed;
    }
    if (same_file(*info, source)) {
        return Opened::same_as_source;
    }
    file_ = std::move(file);
    way_ = Way::direct;
    // A regular file behind a descriptor's name is cut, so that a failure leaves it empty rather
    // than holding part of a result.
    cut_on_failure_ = info->kind == Kind::regular && !append;
    if (cut_on_failure_ && ftruncate(fd_of(file_), 0) != 0) {
        return Opened::failed;
    }
    return Opened::ok;
}

bool Output::commit() {
    switch (way_) {
        case Way::none:
            return false;
        case Way::direct:
            if (!file_.close()) {
                discard();
                return false;
            }
            way_ = Way::none;
            return true;
        case Way::in_place: {
            unfinished_file.store(nullptr);
            if (!file_.close()) {
                discard();
                return false;
            }
            way_ = Way::none;
            return true;
        }
        case Way::replace:
            break;
    }
    // A file being replaced keeps its permissions and, where allowed, its owner and group; the
    // owner goes first, since changing it can clear permission bits.
    std::uint32_t permissions = new_permissions_;
    struct stat replaced {};
    if (stat(target_.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
        static_cast<void>(fchown(fd_of(file_), replaced.st_uid, replaced.st_gid));
        permissions = static_cast<std::uint32_t>(replaced.st_mode & 0777);
    }
    static_cast<void>(fchmod(fd_of(file_), static_cast<mode_t>(permissions)));
    if (!file_.close()) {
        discard();
        return false;
    }
    const InterruptionsHeld held;
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        discard();
        return false;
    }
    unfinished_file.store(nullptr);
    way_ = Way::none;
    return true;
}

void Output::discard() {
    switch (way_) {
        case Way::none:
            break;
        case Way::replace: {
            const InterruptionsHeld held;
            file_.close();
            unlink(temporary_.c_str());
            unfinished_file.store(nullptr);
            break;
        }
        case Way::in_place: {
            const InterruptionsHeld held;
            if (file_.is_open()) {
                static_cast<void>(ftruncate(fd_of(file_), 0));
                file_.close();
            }
            // Only if the name still leads to the file this run cut.
            if (const auto now = look_up(target_.c_str()); now && same_file(*now, opened_)) {
                unlink(target_.c_str());
            }
            unfinished_file.store(nullptr);
            break;
        }
        case Way::direct:
            if (cut_on_failure_ && file_.is_open()) {
                static_cast<void>(ftruncate(fd_of(file_), 0));
            }
            file_.close();
            break;
    }
    way_ = Way::none;
}

}  // namespace zqr::os
