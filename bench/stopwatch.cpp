// SPDX-License-Identifier: BSD-2-Clause
//
// Times what tool_throughput.sh compares, with no tool beyond the build:
//   stopwatch run [--out FILE] [--flush FILE] -- COMMAND [ARG...]
//                                                  wall seconds and peak resident KiB of COMMAND,
//                                                  its standard output sent to FILE if given;
//                                                  with --flush, FILE and its folder flushed to
//                                                  disk after it, within the time, as the tools
//                                                  flush their output
//   stopwatch cipher BYTES                          seconds of bulk ECB over BYTES, in 1 MiB
//                                                  pieces, as the tools run it
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ice/ice.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the tools do once their output is complete: its data and its name on disk.
bool flush_with_folder(const std::string& path) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::size_t slash = path.find_last_of('/');
    const std::string folder_path =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int folder = open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = file >= 0 && folder >= 0 && fsync(file) == 0 && fsync(folder) == 0;
    if (file >= 0) {
        close(file);
    }
    if (folder >= 0) {
        close(folder);
    }
    return flushed;
}

int time_command(int argc, char** argv) {
    const char* out = nullptr;
    const char* flushed = nullptr;
    int first = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else if (std::strcmp(argv[i], "--flush") == 0 && i + 1 < argc) {
            flushed = argv[++i];
        } else if (std::strcmp(argv[i], "--") == 0) {
            first = i + 1;
            break;
        }
    }
    if (first == 0 || first >= argc) {
        std::fputs("usage: stopwatch run [--out FILE] [--flush FILE] -- COMMAND [ARG...]\n",
                   stderr);
        return 2;
    }
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (out != nullptr) {
            const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
                _exit(126);
            }
            close(fd);
        }
        execvp(argv[first], argv + first);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
        return 2;
    }
    if (flushed != nullptr && !flush_with_folder(flushed)) {
        std::fprintf(stderr, "stopwatch: cannot flush %s\n", flushed);
        return 1;
    }
    const double elapsed = seconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "stopwatch: %s failed\n", argv[first]);
        return 1;
    }
    std::printf("%.6f %ld\n", elapsed, usage.ru_maxrss);
    return 0;
}

int time_cipher(const char* bytes_text) {
    const std::size_t total = std::strtoull(bytes_text, nullptr, 10);
    constexpr std::size_t PIECE = std::size_t{1} << 20;
    std::vector<std::uint8_t> piece(PIECE, 0x5a);
    ice::IceKey* key = ice::create_key(0);
    const std::uint8_t key_bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ice::set_key(key, key_bytes);
    const auto start = Clock::now();
    for (std::size_t done = 0; done < total; done += PIECE) {
        const std::size_t bytes = std::min(PIECE, total - done);
        ice::encrypt_blocks(key, piece.data(), piece.data(), bytes / 8);
    }
    const double elapsed = seconds_since(start);
    ice::destroy_key(key);
    std::printf("%.6f\n", elapsed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "run") == 0) {
        return time_command(argc - 2, argv + 2);
    }
    if (argc == 3 && std::strcmp(argv[1], "cipher") == 0) {
        return time_cipher(argv[2]);
    }
    std::fputs("usage: stopwatch run [--out FILE] -- COMMAND [ARG...] | stopwatch cipher BYTES\n",
               stderr);
    return 2;
}
