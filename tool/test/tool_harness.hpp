// Runs the built tools as a user would: a child process with its own arguments, standard input
// and limits, its standard output captured whole, in a temporary folder of real files.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tool_harness {

using Bytes = std::vector<std::uint8_t>;

struct Options {
    std::optional<Bytes> standard_input;  // fed through a pipe; otherwise /dev/null
    rlim_t address_space_limit = 0;       // RLIMIT_AS for the child, when not 0
    rlim_t file_size_limit = 0;           // RLIMIT_FSIZE for the child, when not 0
};

struct Outcome {
    int status;  // exit status, or 128 + signal number when killed
    std::string output;
};

struct Child {
    pid_t pid;
    int output_fd;
};

Child spawn(const std::string& program, const std::vector<std::string>& args,
            const Options& options = {});
Outcome finish(Child child);

inline Outcome run(const std::string& program, const std::vector<std::string>& args,
                   const Options& options = {}) {
    return finish(spawn(program, args, options));
}

// A fresh folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);

}  // namespace tool_harness
