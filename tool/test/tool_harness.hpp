// SPDX-License-Identifier: BSD-2-Clause
//
// Runs the built tools as a user would: a child process with its own arguments and standard
// input, its standard output captured whole, in a temporary folder of real files. The child
// starts with every signal at its default, as from a shell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tool_harness {

using Bytes = std::vector<std::uint8_t>;

struct Options {
    std::optional<Bytes> standard_input;  // fed through a pipe; otherwise the null device
    // A command the tool is started through, such as prlimit or setpriv (POSIX).
    std::vector<std::string> wrapper;
    // Open descriptors handed to the child: {descriptor here, number in the child} (POSIX).
    std::vector<std::pair<int, int>> descriptors;
};

inline Options with_input(Bytes bytes) {
    Options options;
    options.standard_input = std::move(bytes);
    return options;
}

inline Options through(std::vector<std::string> wrapper) {
    Options options;
    options.wrapper = std::move(wrapper);
    return options;
}

inline Options handing(std::vector<std::pair<int, int>> descriptors) {
    Options options;
    options.descriptors = std::move(descriptors);
    return options;
}

struct Outcome {
    int status;  // exit status, or 128 + signal number when killed
    std::string output;
};

struct Child {
    std::intptr_t process;  // a process id, or a process handle on Windows
    std::intptr_t output;   // the read end of the child's standard output
};

Child spawn(const std::string& program, const std::vector<std::string>& args,
            const Options& options = {});
Outcome finish(Child child);

inline Outcome run(const std::string& program, const std::vector<std::string>& args,
                   const Options& options = {}) {
    return finish(spawn(program, args, options));
}

// The emulator the tools run under when they are built for another processor; empty natively.
const std::vector<std::string>& launcher();

// The null-terminated argument vector that exec and spawn calls take, pointing into `words`.
inline std::vector<char*> argument_vector(std::vector<std::string>& words) {
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// Paths as the tools take them, UTF-8, to and from the file system's own form.
std::filesystem::path native_path(const std::string& utf8);
std::string utf8_path(const std::filesystem::path& path);

// A fresh folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const {
        return utf8_path(path_ / native_path(name));
    }
    // The names in the folder, sorted.
    std::vector<std::string> names() const;
    // The names in `folder` (UTF-8), sorted.
    static std::vector<std::string> names_in(const std::string& folder);

  private:
    std::filesystem::path path_;
};

// `path` is UTF-8.
void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);

}  // namespace tool_harness
