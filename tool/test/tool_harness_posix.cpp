// SPDX-License-Identifier: BSD-2-Clause
//
// Starting the tools on POSIX systems: posix_spawn, pipes for standard input and output.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "tool_harness.hpp"

// Not every system's unistd.h declares it.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace tool_harness {
namespace {

// Starts a tool on POSIX and collects its result. spawn builds the argument vector as wrapper,
// launcher, program, then arguments. It routes standard output into a pipe and standard input from
// a pipe, a handed descriptor or /dev/null, and resets every signal to its default. It then starts
// the child with posix_spawnp and writes all of the input before it returns. finish reads the
// output to its end, then reaps the child. TempDir makes its folder with mkdtemp under TMPDIR, or
// /tmp when that is unset.
void feed(int fd, const Bytes& data) {
    // The tool may stop reading early (a refused source); what it leaves unread is dropped.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    // With SIGPIPE ignored, a write to a pipe the tool has closed fails with EPIPE and no longer
    // kills the test process; the previous action comes back afterwards.
    sigaction(SIGPIPE, &ignore, &previous);
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Any other error, or no progress, ends the feeding.
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    sigaction(SIGPIPE, &previous, nullptr);
    // Closing the write end is what lets the tool see the end of its input.
    close(fd);
}

}  // namespace

Child spawn(const std::string& program, const std::vector<std::string>& args,
            const Options& options) {
    int output_pipe[2];
    int input_pipe[2] = {-1, -1};
    // O_CLOEXEC keeps the test's own ends out of the child; dup2 in the file actions gives the
    // child copies without the flag.
    if (pipe2(output_pipe, O_CLOEXEC) != 0 ||
        (options.standard_input && pipe2(input_pipe, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> words = options.wrapper;
    words.insert(words.end(), launcher().begin(), launcher().end());
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = argument_vector(words);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output_pipe[1], STDOUT_FILENO);
    bool input_given = false;
    for (const auto& [here, there] : options.descriptors) {
        posix_spawn_file_actions_adddup2(&actions, here, there);
        input_given = input_given || there == STDIN_FILENO;
    }
    // This comes after the handed descriptors, so a pipe for input wins over a descriptor handed
    // as 0; /dev/null is used only when neither gives an input.
    if (options.standard_input) {
        posix_spawn_file_actions_adddup2(&actions, input_pipe[0], STDIN_FILENO);
    } else if (!input_given) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    // Nothing of the test process's signal handling reaches the tool.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags the default set and mask above are ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0], which is the wrapper or launcher when there is one.
    const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's copy of the write end must go, or reading would never see end of file after the
    // child exits.
    close(output_pipe[1]);
    if (options.standard_input) {
        close(input_pipe[0]);
    }
    if (error != 0) {
        close(output_pipe[0]);
        if (options.standard_input) {
            close(input_pipe[1]);
        }
        throw std::runtime_error("cannot start " + words.front());
    }
    if (options.standard_input) {
        feed(input_pipe[1], *options.standard_input);
    }
    return {pid, output_pipe[0]};
}

Outcome finish(Child child) {
    Outcome outcome{-1, {}};
    const int fd = static_cast<int>(child.output);
    char chunk[4096];
    while (true) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        outcome.output.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    int status = 0;
    while (waitpid(static_cast<pid_t>(child.process), &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by SIGKILL (9) gives 137.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X's in place, so pattern becomes the new folder's path.
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zqr-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

}  // namespace tool_harness
