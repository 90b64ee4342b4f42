// SPDX-License-Identifier: BSD-2-Clause
//
// Test helpers for POSIX systems: file identity and modes, and a run held in the middle by a
// FIFO source that the test feeds.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tool_harness.hpp"

// Not every system's unistd.h declares it.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace posix_helpers {

using tool_harness::Bytes;

inline struct stat status_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

inline mode_t mode_of(const std::string& path) {
    return status_of(path).st_mode & 07777;
}

// Polls until `condition` holds; false after about ten seconds.
inline bool wait_until(const std::function<bool()>& condition) {
    for (int attempt = 0; attempt < 10000; ++attempt) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

inline void write_all(int fd, const Bytes& data) {
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
}

// Runs one of this machine's own commands (never through the tools' emulator), its output
// dropped; its exit status, or -1 when it cannot start or is killed.
inline int run_command(std::vector<std::string> words) {
    std::vector<char*> argv = tool_harness::argument_vector(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sets the process's umask for the children started while it lives.
class Umask {
  public:
    explicit Umask(mode_t mask) : previous_(umask(mask)) {}
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;
    ~Umask() { umask(previous_); }

  private:
    mode_t previous_;
};

// More than a pipe and the tool's chunks hold: once a HeldRun has been fed this much, part of
// the result has been written.
constexpr std::size_t PAST_THE_CHUNKS = std::size_t{6} << 20;

// A tool reading from a FIFO that the test writes: the run stays in the middle until the test
// closes its end.
class HeldRun {
  public:
    HeldRun(const std::string& tool, const std::string& fifo, const std::string& output,
            const tool_harness::Options& options = {}) {
        // Readable by all, so that a tool run as another user can read it too.
        EXPECT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        child_ = tool_harness::spawn(tool, {fifo, output}, options);
        // Opens once the tool has opened its end; close-on-exec, so that no later child holds
        // it and keeps this run from ever seeing the end of its source.
        writer_ = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_GE(writer_, 0);
    }
    HeldRun(const HeldRun&) = delete;
    HeldRun& operator=(const HeldRun&) = delete;
    ~HeldRun() {
        if (writer_ >= 0) {
            close(writer_);
        }
        if (!finished_) {
            tool_harness::finish(child_);
        }
    }

    void feed(const Bytes& data) { write_all(writer_, data); }

    pid_t pid() const { return static_cast<pid_t>(child_.process); }

    // Ends the source and waits for the tool.
    tool_harness::Outcome finish() {
        close(writer_);
        writer_ = -1;
        finished_ = true;
        return tool_harness::finish(child_);
    }

  private:
    tool_harness::Child child_{};
    int writer_ = -1;
    bool finished_ = false;
};

}  // namespace posix_helpers
