// SPDX-License-Identifier: BSD-2-Clause
//
// The tools on POSIX systems: streams by name, permissions, symbolic links, signals and
// concurrent runs, on the built binaries.
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "expected.hpp"
#include "posix_helpers.hpp"
#include "tool_harness.hpp"
#include "vectors.hpp"

namespace {

namespace fs = std::filesystem;
using expected::DECRYPT;
using expected::ENCRYPT;
using expected::encrypted;
using expected::random_bytes;
using posix_helpers::HeldRun;
using posix_helpers::mode_of;
using posix_helpers::status_of;
using posix_helpers::Umask;
using testing_support::to_hex;
using tool_harness::Bytes;
using tool_harness::read_file;
using tool_harness::run;
using tool_harness::TempDir;
using tool_harness::write_file;

using Names = std::vector<std::string>;

// --- Streams named as files ----------------------------------------------------------------

TEST(Streams, PipedSourcesGiveTheKnownAnswers) {
    const TempDir dir;
    for (const auto& v : expected::tool_vectors()) {
        SCOPED_TRACE(to_hex(v.source));
        const auto outcome =
            run(ENCRYPT, {"/dev/stdin", dir / "piped"}, tool_harness::with_input(v.source));
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.output, "");
        EXPECT_EQ(to_hex(read_file(dir / "piped")), to_hex(v.output));
    }
}

TEST(Streams, LargePipeIsReadToItsEnd) {
    const TempDir dir;
    const Bytes source = random_bytes((5 << 20) + 3, 99);
    const auto outcome =
        run(ENCRYPT, {"/dev/stdin", dir / "out"}, tool_harness::with_input(source));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(read_file(dir / "out") == encrypted(source));
}

TEST(Streams, DecryptRefusesAPartialBlockAtTheEndAndKeepsTheOutput) {
    const TempDir dir;
    write_file(dir / "out", Bytes(5, 5));
    for (const std::size_t size : {std::size_t{12}, (std::size_t{3} << 20) + 4}) {
        const auto outcome =
            run(DECRYPT, {"/dev/stdin", dir / "out"}, tool_harness::with_input(Bytes(size, 1)));
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.output, "Not an encrypted file: /dev/stdin");
        EXPECT_EQ(read_file(dir / "out"), Bytes(5, 5));
        EXPECT_EQ(dir.names(), Names{"out"});
    }
}

// What a Node.js child process gets as its standard input: a socket, which cannot be opened
// again by name.
TEST(Streams, SocketsAreReadAndWrittenThroughTheirDescriptors) {
    const TempDir dir;
    const Bytes source = random_bytes(300000, 4);
    {
        int sockets[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
        auto child = tool_harness::spawn(ENCRYPT, {"/dev/stdin", dir / "out"},
                                         tool_harness::handing({{sockets[1], STDIN_FILENO}}));
        close(sockets[1]);
        posix_helpers::write_all(sockets[0], source);
        close(sockets[0]);
        const auto outcome = tool_harness::finish(child);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.output, "");
        EXPECT_TRUE(read_file(dir / "out") == encrypted(source));
    }
    write_file(dir / "source", source);
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    auto child = tool_harness::spawn(ENCRYPT, {dir / "source", "/dev/fd/3"},
                                     tool_harness::handing({{sockets[1], 3}}));
    close(sockets[1]);
    Bytes received;
    std::uint8_t chunk[65536];
    for (ssize_t got; (got = read(sockets[0], chunk, sizeof chunk)) > 0;) {
        received.insert(received.end(), chunk, chunk + got);
    }
    close(sockets[0]);
    EXPECT_EQ(tool_harness::finish(child).status, 0);
    EXPECT_TRUE(received == encrypted(source));
}

// `ZQR_encrypt in /dev/stdout > out` and `>> log`: the shell's redirection decides.
TEST(Streams, OwnDescriptorNamedAsOutputHonoursTheRedirection) {
    const TempDir dir;
    const Bytes source = random_bytes(100, 6);
    write_file(dir / "source", source);
    const Bytes head{'l', 'o', 'g', '\n'};
    for (const bool append : {false, true}) {
        write_file(dir / "log", head);
        const int fd =
            open((dir / "log").c_str(), O_WRONLY | O_CLOEXEC | (append ? O_APPEND : O_TRUNC));
        ASSERT_GE(fd, 0);
        const auto outcome =
            run(ENCRYPT, {dir / "source", "/dev/fd/3"}, tool_harness::handing({{fd, 3}}));
        close(fd);
        EXPECT_EQ(outcome.status, 0);
        Bytes wanted = append ? head : Bytes{};
        const Bytes ciphertext = encrypted(source);
        wanted.insert(wanted.end(), ciphertext.begin(), ciphertext.end());
        EXPECT_EQ(to_hex(read_file(dir / "log")), to_hex(wanted)) << "append " << append;
    }
}

// --- Permissions, links and owners ---------------------------------------------------------

TEST(Replace, NewOutputTakesTheSourcesReadAndWriteBitsWithinTheUmask) {
    const TempDir dir;
    struct Case {
        mode_t source;
        mode_t mask;
        mode_t output;
    };
    for (const Case& c : {Case{0600, 022, 0600}, Case{0644, 022, 0644}, Case{0644, 077, 0600},
                          Case{0755, 022, 0644}, Case{0666, 002, 0664}}) {
        SCOPED_TRACE(std::to_string(c.source) + " under " + std::to_string(c.mask));
        write_file(dir / "source", Bytes{1, 2, 3});
        ASSERT_EQ(chmod((dir / "source").c_str(), c.source), 0);
        const Umask mask(c.mask);
        fs::remove(dir / "out");
        EXPECT_EQ(run(ENCRYPT, {dir / "source", dir / "out"}).status, 0);
        EXPECT_EQ(mode_of(dir / "out"), c.output);
    }
    // A pipe's permission bits are its owner's read and write.
    fs::remove(dir / "out");
    const Umask mask(022);
    const auto outcome =
        run(DECRYPT, {"/dev/stdin", dir / "out"}, tool_harness::with_input(Bytes(8)));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(mode_of(dir / "out"), 0600U);
}

// A file with other names is written in place, as cp and the shell write it: every name shows
// the new content, and the file keeps its inode and permissions.
TEST(Replace, ExistingOutputKeepsItsPermissionsAndEveryNameTheNewContent) {
    const TempDir dir;
    write_file(dir / "source", Bytes{1});
    ASSERT_EQ(chmod((dir / "source").c_str(), 0600), 0);
    write_file(dir / "out", Bytes{9, 9, 9});
    ASSERT_EQ(chmod((dir / "out").c_str(), 0640), 0);
    fs::create_hard_link(dir / "out", dir / "other");
    const ino_t inode = status_of(dir / "out").st_ino;
    const Umask mask(077);
    const auto outcome = run(ENCRYPT, {dir / "source", dir / "out"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(mode_of(dir / "out"), 0640U);
    EXPECT_EQ(read_file(dir / "out"), encrypted(Bytes{1}));
    EXPECT_EQ(read_file(dir / "other"), encrypted(Bytes{1}));
    EXPECT_EQ(status_of(dir / "out").st_ino, inode);
    EXPECT_EQ(dir.names(), (Names{"other", "out", "source"}));
}

TEST(Replace, SymbolicLinksStayAndTheFileTheyLeadToIsReplaced) {
    const TempDir dir;
    fs::create_directory(dir / "elsewhere");
    write_file(dir / "source", Bytes{7, 7});
    write_file(dir / "elsewhere/target", Bytes(100, 1));
    ASSERT_EQ(chmod((dir / "elsewhere/target").c_str(), 0604), 0);
    fs::create_symlink("elsewhere/target", dir / "link");      // relative
    fs::create_symlink(dir / "link", dir / "chain");           // a link to a link
    fs::create_symlink("elsewhere/absent", dir / "dangling");  // leads to nothing yet
    for (const std::string& output : {dir / "link", dir / "chain"}) {
        SCOPED_TRACE(output);
        write_file(dir / "elsewhere/target", Bytes(100, 1));
        const auto outcome = run(ENCRYPT, {dir / "source", output});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_TRUE(fs::is_symlink(output));
        EXPECT_EQ(read_file(dir / "elsewhere/target"), encrypted(Bytes{7, 7}));
        EXPECT_EQ(mode_of(dir / "elsewhere/target"), 0604U);
    }
    EXPECT_EQ(run(ENCRYPT, {dir / "source", dir / "dangling"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(read_file(dir / "elsewhere/absent"), encrypted(Bytes{7, 7}));
    EXPECT_EQ(dir.names(), (Names{"chain", "dangling", "elsewhere", "link", "source"}));
}

TEST(Replace, OwnerAndGroupAreKeptWhereTheRunMaySetThem) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another owner";
    }
    const TempDir dir;
    write_file(dir / "source", Bytes{1, 2});
    write_file(dir / "out", Bytes{3});
    ASSERT_EQ(chown((dir / "out").c_str(), 65534, 65534), 0);
    EXPECT_EQ(run(ENCRYPT, {dir / "source", dir / "out"}).status, 0);
    const struct stat st = status_of(dir / "out");
    EXPECT_EQ(st.st_uid, 65534U);
    EXPECT_EQ(st.st_gid, 65534U);
    EXPECT_EQ(read_file(dir / "out"), encrypted(Bytes{1, 2}));
}

// --- Interruption and concurrent runs --------------------------------------------------------

// Every signal that ends a process by default and that a user, a terminal, a parent or the system
// sends.
const std::vector<int> TERMINATING = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,  SIGALRM,
                                      SIGUSR1, SIGUSR2, SIGXCPU, SIGPROF, SIGVTALRM};

class Interrupted : public ::testing::TestWithParam<int> {};

TEST_P(Interrupted, MidRunLeavesTheOldOutputAndNothingElseAndEndsByTheSignal) {
    const int signal_number = GetParam();
    const TempDir dir;
    const Bytes old_output = random_bytes(5000, 2);
    write_file(dir / "out", old_output);
    const ino_t inode = status_of(dir / "out").st_ino;
    {
        HeldRun held(ENCRYPT, dir / "fifo", dir / "out");
        held.feed(random_bytes(posix_helpers::PAST_THE_CHUNKS, 3));
        ASSERT_EQ(kill(held.pid(), signal_number), 0);
        EXPECT_EQ(held.finish().status, 128 + signal_number);
    }
    EXPECT_EQ(read_file(dir / "out"), old_output);
    EXPECT_EQ(status_of(dir / "out").st_ino, inode);
    EXPECT_EQ(dir.names(), (Names{"fifo", "out"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::ValuesIn(TERMINATING),
                         [](const auto& param) { return std::string(sigabbrev_np(param.param)); });

// Whether a thread that handles a signal, and goes on, is still itself afterwards while a second
// thread runs. Under qemu-i386 it is not: the emulator keeps one descriptor table for all the
// threads, and the return from the handler reloads the thread's TLS segment from the entry that
// the newest thread set, so that the first thread takes itself for the second. Tried in a child
// process, which that leaves broken.
bool handled_signal_keeps_the_thread_intact() {
    const pid_t child = fork();
    if (child < 0) {
        return true;  // nothing to tell: let the test run
    }
    if (child == 0) {
        struct sigaction handle {};
        handle.sa_handler = [](int) {};
        sigaction(SIGUSR1, &handle, nullptr);
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        const pthread_t self = pthread_self();
        std::atomic<bool> stop{false};
        pthread_sigmask(SIG_BLOCK, &usr1, nullptr);  // the second thread starts with it blocked
        std::thread second([&] {
            while (!stop.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
        kill(getpid(), SIGUSR1);  // handled here, on the only thread that takes it
        if (pthread_equal(pthread_self(), self) == 0) {
            _exit(1);
        }
        stop.store(true);
        second.join();
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A signal that comes as the run ends either finds the old output in place and ends the tool, or
// comes too late to change anything: the output is the new one and the status 0. Never a mix.
TEST(Interrupted, SignalAtTheEndGivesAnOutcomeThatMatchesTheOutput) {
    if (!handled_signal_keeps_the_thread_intact()) {
        GTEST_SKIP() << "a thread that handles a signal is not itself afterwards here, while "
                        "another thread runs (qemu-i386)";
    }
    const TempDir dir;
    const Bytes old_output = random_bytes(100, 4);
    const Bytes source = random_bytes(std::size_t{1} << 20, 5);
    write_file(dir / "source", source);
    // Signals spread from the start of a run to a little past its usual end.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run(ENCRYPT, {dir / "source", dir / "out"}).status, 0);
    const auto usual = std::chrono::steady_clock::now() - start;
    constexpr int ATTEMPTS = 40;
    int late = 0;
    int early = 0;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        write_file(dir / "out", old_output);
        auto child = tool_harness::spawn(ENCRYPT, {dir / "source", dir / "out"});
        std::this_thread::sleep_for(usual * 3 / 2 * attempt / ATTEMPTS);
        kill(static_cast<pid_t>(child.process), SIGTERM);
        const auto outcome = tool_harness::finish(child);
        if (outcome.status == 0) {
            ++late;
            EXPECT_TRUE(read_file(dir / "out") == encrypted(source)) << "attempt " << attempt;
        } else {
            ++early;
            EXPECT_EQ(outcome.status, 128 + SIGTERM) << "attempt " << attempt;
            EXPECT_EQ(read_file(dir / "out"), old_output) << "attempt " << attempt;
        }
        EXPECT_EQ(dir.names(), (Names{"out", "source"})) << "attempt " << attempt;
    }
    std::cout << early << " runs ended by the signal, " << late << " finished first\n";
}

// What a shell does with `{ echo head; ZQR_encrypt source /dev/stdout; echo tail; } > f`: the tool
// writes at the position that the shell's descriptor has reached, and the tail goes after it.
// Standard output is recognised by what a path leads to, however it is spelled: through /dev or
// /proc, through a link, or by the name of the very file it leads to.
TEST(Streams, StandardOutputNamedAsOutputIsWrittenWhereItStands) {
    const TempDir dir;
    const Bytes source = random_bytes(3000, 8);
    write_file(dir / "source", source);
    const int fd = open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const Bytes head{'h', 'e', 'a', 'd', '\n'};
    const Bytes tail{'t', 'a', 'i', 'l', '\n'};
    posix_helpers::write_all(fd, head);
    Bytes wanted = head;
    fs::create_symlink("/dev/stdout", dir / "link");
    // The shell's own number, which the tool keeps when the shell execs it.
    const std::string by_pid = "/proc/$$/fd/1";
    for (const std::string& name : std::vector<std::string>{
             "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "//dev/stdout", "/dev/./stdout",
             "/dev/../dev/stdout", "/proc/thread-self/fd/1", by_pid, dir / "link", dir / "f"}) {
        if (name.substr(0, 6) == "/proc/" && !fs::exists("/proc/self/fd")) {
            continue;  // not every system has /proc
        }
        SCOPED_TRACE(name);
        tool_harness::Options options = tool_harness::handing({{fd, STDOUT_FILENO}});
        options.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" " + name};
        const auto outcome = run(ENCRYPT, {dir / "source"}, options);
        EXPECT_EQ(outcome.status, 0);
        const Bytes ciphertext = encrypted(source);
        wanted.insert(wanted.end(), ciphertext.begin(), ciphertext.end());
    }
    posix_helpers::write_all(fd, tail);
    close(fd);
    wanted.insert(wanted.end(), tail.begin(), tail.end());
    EXPECT_TRUE(read_file(dir / "f") == wanted);
    EXPECT_EQ(dir.names(), (Names{"f", "link", "source"}));
}

// Messages never mix into the data: when the output is standard output itself, they go to
// standard error.
TEST(Streams, MessagesGoToStandardErrorWhenTheOutputIsStandardOutput) {
    const TempDir dir;
    write_file(dir / "odd", Bytes(13, 1));
    const int data = open((dir / "data").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int errors = open((dir / "errors").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(data, 0);
    ASSERT_GE(errors, 0);
    for (const std::string& output : {std::string("/dev/stdout"), dir / "data"}) {
        const auto outcome =
            run(DECRYPT, {dir / "odd", output},
                tool_harness::handing({{data, STDOUT_FILENO}, {errors, STDERR_FILENO}}));
        EXPECT_EQ(outcome.status, 2);
    }
    close(data);
    close(errors);
    EXPECT_EQ(read_file(dir / "data"), Bytes{});
    const std::string message = "Not an encrypted file: " + dir / "odd";
    const Bytes text(message.begin(), message.end());
    Bytes twice = text;
    twice.insert(twice.end(), text.begin(), text.end());
    EXPECT_EQ(read_file(dir / "errors"), twice);
    // Anywhere else they stay on standard output.
    EXPECT_EQ(run(DECRYPT, {dir / "odd", dir / "other"}).output, message);
}

// A message that meets a closed pipe is lost, and changes nothing else.
TEST(Streams, ClosedStandardOutputKeepsTheStatus) {
    const TempDir dir;
    write_file(dir / "odd", Bytes(13, 1));
    for (const auto& [args, status] : {std::pair{std::vector<std::string>{}, 1},
                                       {{dir / "missing", dir / "out"}, 255},
                                       {{dir / "odd", dir / "out"}, 2}}) {
        int pipe_ends[2];
        ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
        close(pipe_ends[0]);
        const auto outcome =
            run(DECRYPT, args, tool_harness::handing({{pipe_ends[1], STDOUT_FILENO}}));
        close(pipe_ends[1]);
        EXPECT_EQ(outcome.status, status);
    }
    EXPECT_EQ(dir.names(), Names{"odd"});
}

// --- Paths -----------------------------------------------------------------------------------

// An output path as long as the system takes (PATH_MAX, 4096 on Linux, with its final NUL):
// the private file's longer name must not push it past the limit.
TEST(Paths, OutputPathNearTheSystemsLimitIsReplaced) {
    const TempDir dir;
    write_file(dir / "source", Bytes{1, 2, 3});
    const long limit = pathconf(dir.path().c_str(), _PC_PATH_MAX);
    if (limit < 1024) {
        GTEST_SKIP() << "no path limit to come near here";
    }
    const auto length = static_cast<std::size_t>(limit) - 6;
    // Folders of 200-byte names, made one inside the other, each relative to the one before.
    std::string path = dir / "";
    int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    while (path.size() + 201 + 20 < length) {
        const std::string name(200, 'd');
        ASSERT_EQ(mkdirat(folder, name.c_str(), 0700), 0);
        const int inner = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(folder);
        folder = inner;
        ASSERT_GE(folder, 0);
        path += name + "/";
    }
    const std::string name(length - path.size(), 'o');
    path += name;
    ASSERT_EQ(path.size(), length);
    const int old = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(old, 0);
    posix_helpers::write_all(old, Bytes(50, 9));
    close(old);

    const auto outcome = run(ENCRYPT, {dir / "source", path});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    const int result = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(result, 0);
    std::uint8_t got[64];
    EXPECT_EQ(read(result, got, sizeof got), 8);
    close(result);
    EXPECT_EQ(Bytes(got, got + 8), encrypted(Bytes{1, 2, 3}));
    DIR* listing = fdopendir(folder);
    ASSERT_NE(listing, nullptr);
    Names names;
    while (const dirent* entry = readdir(listing)) {
        names.emplace_back(entry->d_name);
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Names{".", "..", name}));
}

// --- Symbolic links in sticky folders --------------------------------------------------------

// /tmp and its like: anyone may put a link there. A link that neither the user nor the folder's
// owner made is not followed, whatever fs.protected_symlinks says: the file it leads to could be
// any of the user's.
TEST(StickyFolder, LinkSomeoneElsePlantedIsNotFollowed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root may give a link to another owner";
    }
    const TempDir dir;
    write_file(dir / "source", Bytes{1, 2, 3});
    write_file(dir / "victim", Bytes(40, 7));
    fs::create_directory(dir / "shared");
    ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
    fs::create_symlink(dir / "victim", dir / "shared/planted");
    ASSERT_EQ(lchown((dir / "shared/planted").c_str(), 2003, 2003), 0);
    auto outcome = run(ENCRYPT, {dir / "source", dir / "shared/planted"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.output, "Cannot write file: " + dir / "shared/planted");
    EXPECT_EQ(read_file(dir / "victim"), Bytes(40, 7));
    EXPECT_TRUE(fs::is_symlink(dir / "shared/planted"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "shared"), fs::directory_iterator()), 1);

    // The user's own link, or the folder owner's, is followed.
    ASSERT_EQ(lchown((dir / "shared/planted").c_str(), 0, 0), 0);
    outcome = run(ENCRYPT, {dir / "source", dir / "shared/planted"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir / "victim"), encrypted(Bytes{1, 2, 3}));
    // Outside a sticky folder, anyone's link is followed.
    ASSERT_EQ(chmod((dir / "shared").c_str(), 0777), 0);
    ASSERT_EQ(lchown((dir / "shared/planted").c_str(), 2003, 2003), 0);
    write_file(dir / "source", Bytes{4});
    EXPECT_EQ(run(ENCRYPT, {dir / "source", dir / "shared/planted"}).status, 0);
    EXPECT_EQ(read_file(dir / "victim"), encrypted(Bytes{4}));
}

TEST(Concurrent, TwoRunsOnOneOutputLeaveOneWholeResult) {
    const TempDir dir;
    const Bytes first = random_bytes((std::size_t{3} << 19) + 5, 10);
    const Bytes second = random_bytes((std::size_t{5} << 19) + 1, 11);
    HeldRun one(ENCRYPT, dir / "one", dir / "out");
    HeldRun two(ENCRYPT, dir / "two", dir / "out");
    one.feed(first);
    two.feed(second);
    EXPECT_EQ(one.finish().status, 0);
    EXPECT_EQ(two.finish().status, 0);
    const Bytes result = read_file(dir / "out");
    EXPECT_TRUE(result == encrypted(first) || result == encrypted(second)) << "a mix of both runs";
    EXPECT_EQ(dir.names(), (Names{"one", "out", "two"}));
}

TEST(Concurrent, AFailingRunNeverRemovesAnotherRunsResult) {
    const TempDir dir;
    write_file(dir / "source", Bytes{1, 2, 3});
    HeldRun failing(DECRYPT, dir / "fifo", dir / "out");
    failing.feed(Bytes(13, 0));  // not whole blocks: refused at its end
    EXPECT_EQ(run(ENCRYPT, {dir / "source", dir / "out"}).status, 0);
    const auto outcome = failing.finish();
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.output, "Not an encrypted file: " + dir / "fifo");
    EXPECT_EQ(read_file(dir / "out"), encrypted(Bytes{1, 2, 3}));
    EXPECT_EQ(dir.names(), (Names{"fifo", "out", "source"}));
}

}  // namespace
