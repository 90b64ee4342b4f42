// SPDX-License-Identifier: BSD-2-Clause
//
// The console on POSIX systems: arguments as they come (bytes, UTF-8 by convention), messages
// written to the descriptors.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "console.hpp"

namespace zqr::os {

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

}  // namespace zqr::os
