#include "tool_harness.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tool_harness {

Child spawn(const std::string& program, const std::vector<std::string>& args,
            const Options& options) {
    int output_pipe[2];
    int input_pipe[2] = {-1, -1};
    if (pipe(output_pipe) != 0 || (options.standard_input && pipe(input_pipe) != 0)) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        dup2(output_pipe[1], STDOUT_FILENO);
        if (options.standard_input) {
            dup2(input_pipe[0], STDIN_FILENO);
        } else {
            const int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, STDIN_FILENO);
            close(null_fd);
        }
        for (const int fd : {output_pipe[0], output_pipe[1], input_pipe[0], input_pipe[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        if (options.address_space_limit != 0) {
            const rlimit limit{options.address_space_limit, options.address_space_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.file_size_limit != 0) {
            // A write past the limit then fails with EFBIG instead of killing the process.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{options.file_size_limit, options.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(output_pipe[1]);
    if (options.standard_input) {
        close(input_pipe[0]);
        const Bytes& data = *options.standard_input;
        // The tool reads all of its input before it prints anything, so this cannot deadlock.
        const auto old_handler = signal(SIGPIPE, SIG_IGN);
        for (std::size_t done = 0; done < data.size();) {
            const ssize_t n = write(input_pipe[1], data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        signal(SIGPIPE, old_handler);
        close(input_pipe[1]);
    }
    return {pid, output_pipe[0]};
}

Outcome finish(Child child) {
    Outcome outcome{-1, {}};
    char chunk[4096];
    while (true) {
        const ssize_t n = read(child.output_fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        outcome.output.append(chunk, static_cast<std::size_t>(n));
    }
    close(child.output_fd);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zqr-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

Bytes read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace tool_harness
