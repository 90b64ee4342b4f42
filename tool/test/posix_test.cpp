// The tools on POSIX systems: streams by name, permissions, symbolic links, signals and
// concurrent runs, on the built binaries.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
using posix_helpers::wait_until;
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

TEST(Replace, ExistingOutputKeepsItsPermissionsAndOtherHardLinksTheOldContent) {
    const TempDir dir;
    write_file(dir / "source", Bytes{1});
    ASSERT_EQ(chmod((dir / "source").c_str(), 0600), 0);
    write_file(dir / "out", Bytes{9, 9, 9});
    ASSERT_EQ(chmod((dir / "out").c_str(), 0640), 0);
    fs::create_hard_link(dir / "out", dir / "other");
    const Umask mask(077);
    const auto outcome = run(ENCRYPT, {dir / "source", dir / "out"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(mode_of(dir / "out"), 0640U);
    EXPECT_EQ(read_file(dir / "out"), encrypted(Bytes{1}));
    EXPECT_EQ(read_file(dir / "other"), (Bytes{9, 9, 9}));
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

TEST(Replace, UnreadableSourceIsNotFoundWhenNotRoot) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads files whatever their mode";
    }
    const TempDir dir;
    write_file(dir / "secret", Bytes{1});
    fs::permissions(dir / "secret", fs::perms::none);
    const auto outcome = run(ENCRYPT, {dir / "secret", dir / "out"});
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(outcome.output, "File not found: " + dir / "secret");
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// --- Interruption and concurrent runs --------------------------------------------------------

class Interrupted : public ::testing::TestWithParam<int> {};

TEST_P(Interrupted, MidRunLeavesTheOldOutputAndEndsByTheSignal) {
    const int signal_number = GetParam();
    const TempDir dir;
    const Bytes old_output = random_bytes(5000, 2);
    write_file(dir / "out", old_output);
    const ino_t inode = status_of(dir / "out").st_ino;
    {
        HeldRun held(ENCRYPT, dir / "fifo", dir / "out");
        // Enough for some chunks to reach the new file, then the tool waits for more.
        held.feed(random_bytes((std::size_t{11} << 19), 3));
        ASSERT_TRUE(wait_until([&] {
            for (const auto& name : dir.names()) {
                if (name != "fifo" && name != "out" &&
                    fs::file_size(dir / name) >= std::size_t{2} << 20) {
                    return true;
                }
            }
            return false;
        })) << "no unfinished output appeared";
        ASSERT_EQ(kill(held.pid(), signal_number), 0);
        EXPECT_EQ(held.finish().status, 128 + signal_number);
    }
    EXPECT_EQ(read_file(dir / "out"), old_output);
    EXPECT_EQ(status_of(dir / "out").st_ino, inode);
    EXPECT_EQ(dir.names(), (Names{"fifo", "out"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& param) { return std::string(strsignal(param.param)); });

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
