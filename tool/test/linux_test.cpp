// SPDX-License-Identifier: BSD-2-Clause
//
// Faults only Linux can stage: resource limits, full file systems and devices, /proc and /sys
// files that misreport their size, a source changed under the tool, and a run as another user.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "expected.hpp"
#include "linux_helpers.hpp"
#include "posix_helpers.hpp"
#include "tool_harness.hpp"

namespace {

namespace fs = std::filesystem;
using expected::DECRYPT;
using expected::ENCRYPT;
using expected::encrypted;
using expected::random_bytes;
using linux_helpers::as_nobody;
using linux_helpers::as_user;
using linux_helpers::attribute;
using linux_helpers::limited;
using linux_helpers::NOBODY;
using linux_helpers::nobody_can_run_the_tool;
using linux_helpers::user_can_run_the_tool;
using posix_helpers::status_of;
using tool_harness::Bytes;
using tool_harness::read_file;
using tool_harness::run;
using tool_harness::TempDir;
using tool_harness::write_file;

using Names = std::vector<std::string>;

// Address-space limits and the sanitizers' shadow memory do not mix.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(ZQR_SANITIZED)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// Whether an address-space limit holds here; an emulator may let its guest map past it.
bool address_space_limits_hold() {
    rlimit saved{};
    getrlimit(RLIMIT_AS, &saved);
    const rlim_t limit = rlim_t{1} << 30;
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur <= limit) {
        return true;
    }
    rlimit lowered = saved;
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_AS, &lowered);
    void* mapping =
        mmap(nullptr, std::size_t{2} << 30, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    setrlimit(RLIMIT_AS, &saved);
    if (mapping != MAP_FAILED) {
        munmap(mapping, std::size_t{2} << 30);
        return false;
    }
    return true;
}

// --- Files that cannot grow ----------------------------------------------------------------

// A file-size limit, with SIGXFSZ at its default as a shell leaves it: the write fails and the
// old output stays, also behind a symbolic link.
TEST(Limits, FileSizeLimitIsAWriteFailureThatKeepsTheOldOutput) {
    const TempDir dir;
    write_file(dir / "source", Bytes(std::size_t{3} << 20, 0x11));
    const Bytes old_output = random_bytes(1000, 1);
    write_file(dir / "out", old_output);
    const ino_t inode = status_of(dir / "out").st_ino;
    fs::create_symlink(dir / "out", dir / "link");
    for (const std::string& output : {dir / "out", dir / "link", dir / "new"}) {
        SCOPED_TRACE(output);
        const auto outcome = run(ENCRYPT, {dir / "source", output},
                                 tool_harness::through(limited("fsize", 64 << 10)));
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.output, "Cannot write file: " + output);
        EXPECT_EQ(read_file(dir / "out"), old_output);
        EXPECT_EQ(status_of(dir / "out").st_ino, inode);
        EXPECT_TRUE(fs::is_symlink(dir / "link"));
        EXPECT_EQ(dir.names(), (Names{"link", "out", "source"}));
    }
}

// A real full file system, where one can be mounted (root, and mounts allowed).
TEST(Limits, FullFileSystemIsAWriteFailureThatKeepsTheOldOutput) {
    const TempDir dir;
    fs::create_directory(dir / "small");
    if (mount("zqr-test", (dir / "small").c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root and mount rights)";
    }
    write_file(dir / "source", Bytes(1 << 20, 0x22));
    write_file(dir / "small/out", Bytes(100, 0x33));
    const auto outcome = run(ENCRYPT, {dir / "source", dir / "small/out"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.output, "Cannot write file: " + dir / "small/out");
    EXPECT_EQ(read_file(dir / "small/out"), Bytes(100, 0x33));
    EXPECT_EQ(fs::directory_iterator(dir / "small")->path().filename(), "out");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "small"), fs::directory_iterator()), 1);
    umount((dir / "small").c_str());
}

TEST(Limits, FullDeviceIsAWriteFailureAndSurvives) {
    if (!fs::is_character_file("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    const TempDir dir;
    write_file(dir / "source", random_bytes(96, 1));
    for (const std::string& tool : {ENCRYPT, DECRYPT}) {
        const auto outcome = run(tool, {dir / "source", "/dev/full"});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.output, "Cannot write file: /dev/full");
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
}

// Memory is a few fixed buffers: a source four times the address space encrypts.
TEST(Limits, LargeSourceEncryptsInASmallAddressSpace) {
    if (SANITIZED) {
        GTEST_SKIP() << "address-space limits are skipped under the sanitizers";
    }
    if (!address_space_limits_hold()) {
        GTEST_SKIP() << "address-space limits are not enforced here (an emulator?)";
    }
    const TempDir dir;
    const std::string source = dir / "sparse";
    const std::uint64_t size = std::uint64_t{1} << 30;
    write_file(source, Bytes{});
    fs::resize_file(source, size);  // sparse: zeros that take no disk
    {
        std::fstream file(source, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(size - 3));
        file.write("end", 3);
    }
    const auto outcome = run(ENCRYPT, {source, dir / "out"},
                             tool_harness::through(limited("as", std::uint64_t{256} << 20)));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    ASSERT_EQ(fs::file_size(dir / "out"), size);
    std::ifstream out(dir / "out", std::ios::binary);
    Bytes first(8);
    Bytes last(8);
    out.read(reinterpret_cast<char*>(first.data()), 8);
    out.seekg(static_cast<std::streamoff>(size - 8));
    out.read(reinterpret_cast<char*>(last.data()), 8);
    EXPECT_EQ(first, encrypted(Bytes(8, 0)));
    EXPECT_EQ(last, encrypted(Bytes{0, 0, 0, 0, 0, 'e', 'n', 'd'}));
}

// Below some address-space limit the tool cannot have its buffers: it says so before it creates
// anything. Limits are tried upwards until the tool runs through, then again in fine steps below
// that, where memory runs out at every point of the start: each run either goes through, or
// reports exhausted memory and leaves the output as it was, or never starts (the loader finds no
// room for the program: status 127). Never a crash. The first limit that lets it through leaves
// no room for a second thread's stack, so that run streams on one thread.
TEST(Limits, ExhaustedMemoryIsReportedBeforeAnythingIsCreated) {
    if (SANITIZED) {
        GTEST_SKIP() << "address-space limits are skipped under the sanitizers";
    }
    if (!address_space_limits_hold()) {
        GTEST_SKIP() << "address-space limits are not enforced here (an emulator?)";
    }
    const TempDir dir;
    const Bytes source = random_bytes(std::size_t{3} << 20, 7);
    write_file(dir / "source", source);
    write_file(dir / "out", Bytes{5});
    int reported = 0;
    const auto try_limit = [&](std::uint64_t bytes) {
        SCOPED_TRACE("address space " + std::to_string(bytes));
        const auto outcome = run(ENCRYPT, {dir / "source", dir / "out"},
                                 tool_harness::through(limited("as", bytes)));
        if (outcome.status == 0) {
            EXPECT_TRUE(read_file(dir / "out") == encrypted(source));
            write_file(dir / "out", Bytes{5});
            return true;
        }
        if (outcome.status == 127) {
            EXPECT_EQ(outcome.output, "");
        } else {
            ++reported;
            EXPECT_EQ(outcome.status, 2);
            EXPECT_EQ(outcome.output, "Out of memory");
        }
        EXPECT_EQ(read_file(dir / "out"), Bytes{5});
        EXPECT_EQ(dir.names(), (Names{"out", "source"}));
        return false;
    };
    std::uint64_t through = 0;
    for (std::uint64_t mib = 1; mib <= 256 && through == 0; ++mib) {
        through = try_limit(mib << 20) ? mib << 20 : 0;
    }
    ASSERT_GT(through, 0U) << "the tool never ran through";
    constexpr std::uint64_t STEP = std::uint64_t{16} << 10;
    for (std::uint64_t bytes = through > (3U << 20) ? through - (3U << 20) : STEP; bytes < through;
         bytes += STEP) {
        try_limit(bytes);
    }
    EXPECT_GT(reported, 0) << "no limit made the tool report exhausted memory";
}

TEST(Limits, OneProcessorGivesTheSameOutput) {
    const TempDir dir;
    const Bytes source = random_bytes((std::size_t{5} << 20) + 3, 13);
    write_file(dir / "source", source);
    const auto outcome =
        run(ENCRYPT, {dir / "source", dir / "out"}, tool_harness::through({"taskset", "-c", "0"}));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(read_file(dir / "out") == encrypted(source));
}

// --- Sources that fail or misreport ----------------------------------------------------------

// /proc/self/mem opens and claims to be an empty regular file, but reading it at offset 0
// fails: a dependable read error.
TEST(Sources, ReadErrorIsReportedAndTheOldOutputKept) {
    const TempDir dir;
    write_file(dir / "out", Bytes(64, 1));
    const auto outcome = run(ENCRYPT, {"/proc/self/mem", dir / "out"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.output, "Cannot read file: /proc/self/mem");
    EXPECT_EQ(read_file(dir / "out"), Bytes(64, 1));
    EXPECT_EQ(dir.names(), Names{"out"});
}

TEST(Sources, ProcFilesThatReportNoSizeAreReadWhole) {
    const TempDir dir;
    const auto outcome = run(ENCRYPT, {"/proc/self/maps", dir / "out"});
    ASSERT_EQ(outcome.status, 0);
    EXPECT_GT(fs::file_size(dir / "out"), 0U);
    EXPECT_EQ(fs::file_size(dir / "out") % 8, 0U);
}

// sysfs files claim a size of a whole page but deliver only their text: a source that ends
// before its reported size.
TEST(Sources, SourceShorterThanItsReportedSizeIsAReadFailure) {
    const std::string short_file = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat st {};
    if (stat(short_file.c_str(), &st) != 0 || st.st_size != 4096) {
        GTEST_SKIP() << short_file << " is not here, or reports another size";
    }
    const TempDir dir;
    const auto outcome = run(ENCRYPT, {short_file, dir / "out"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.output, "Cannot read file: " + short_file);
    EXPECT_TRUE(dir.names().empty());
}

// Whether /proc/PID/syscall shows this program's own system-call numbers; under an emulator it
// shows the host's.
bool system_calls_show_natively() {
    std::ifstream self("/proc/self/syscall");
    std::string number;
    self >> number;  // this process is inside read() as it looks
    return number == std::to_string(SYS_read);
}

// The tool sizes the source, then opens the output; a FIFO as output holds it there until the
// test opens the other end, so the source can be changed at exactly that point.
class ChangedWhileWaiting : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!system_calls_show_natively()) {
            GTEST_SKIP() << "/proc/PID/syscall shows another processor's calls here (emulator)";
        }
        write_file(source, Bytes(100000, 0x33));
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        child = tool_harness::spawn(ENCRYPT, {source, fifo});
        started = true;
    }

    void TearDown() override {
        if (started && !finished) {
            release_and_drain();
            tool_harness::finish(child);
        }
    }

    // Waits until the tool holds the source open and sits in an open() call: the output open,
    // which it makes only after sizing the source.
    void wait_for_output_open() {
        const std::string proc = "/proc/" + std::to_string(child.process);
        const bool reached = posix_helpers::wait_until([&] {
            std::ifstream syscall(proc + "/syscall");
            std::string number;
            syscall >> number;
            bool holds_source = false;
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(proc + "/fd", ignored)) {
                holds_source = holds_source || fs::read_symlink(entry.path(), ignored) == source;
            }
            return holds_source && number == std::to_string(SYS_openat);
        });
        ASSERT_TRUE(reached) << "the tool never reached the output open";
    }

    // Opens the FIFO, releasing the tool, and returns how much came through it.
    std::size_t release_and_drain() {
        const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        std::size_t total = 0;
        char chunk[65536];
        for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
            total += static_cast<std::size_t>(got);
        }
        close(fd);
        return total;
    }

    tool_harness::Outcome finish() {
        finished = true;
        return tool_harness::finish(child);
    }

    const TempDir dir;
    const std::string source = dir / "source";
    const std::string fifo = dir / "fifo";
    tool_harness::Child child{};
    bool started = false;
    bool finished = false;
};

TEST_F(ChangedWhileWaiting, ShrunkSourceIsAReadFailureBeforeItsEndIsWritten) {
    wait_for_output_open();
    fs::resize_file(source, 1000);
    EXPECT_EQ(release_and_drain(), 0U);
    const auto outcome = finish();
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.output, "Cannot read file: " + source);
    EXPECT_TRUE(fs::is_fifo(fifo)) << "a FIFO is never removed";
}

TEST_F(ChangedWhileWaiting, VanishedSourceIsStillReadWholeFromItsOpenFile) {
    wait_for_output_open();
    fs::remove(source);
    EXPECT_EQ(release_and_drain(), 100000U);
    const auto outcome = finish();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
}

TEST_F(ChangedWhileWaiting, GrownSourceIsReadToItsNewEnd) {
    wait_for_output_open();
    {
        std::ofstream more(source, std::ios::binary | std::ios::app);
        more << "grown";
    }
    EXPECT_EQ(release_and_drain(), 100008U);
    EXPECT_EQ(finish().status, 0);
}

// --- One file named twice ------------------------------------------------------------------

TEST(SameFile, RefusedBeforeTheFileIsEverOpenedForWriting) {
    const TempDir dir;
    const Bytes original = random_bytes(20, 3);
    write_file(dir / "data", original);
    fs::create_hard_link(dir / "data", dir / "hard");
    fs::create_symlink(dir / "data", dir / "soft");
    // Any open for writing, even one that writes nothing, ends in IN_CLOSE_WRITE.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (dir / "data").c_str(), IN_CLOSE_WRITE | IN_MODIFY), 0);
    for (const std::string& tool : {ENCRYPT, DECRYPT}) {
        for (const std::string& output : {dir / "data", dir / "hard", dir / "soft"}) {
            SCOPED_TRACE(tool);
            SCOPED_TRACE(output);
            const auto outcome = run(tool, {dir / "data", output});
            EXPECT_EQ(outcome.status, 2);
            EXPECT_EQ(outcome.output, "Source and output are the same file: " + output);
            EXPECT_EQ(read_file(dir / "data"), original);
            EXPECT_TRUE(fs::is_symlink(dir / "soft"));
        }
    }
    char event[4096];
    EXPECT_LT(read(watch, event, sizeof event), 0) << "the source was opened for writing";
    close(watch);
    EXPECT_EQ(dir.names(), (Names{"data", "hard", "soft"}));
}

// --- Files and folders the user may not write -----------------------------------------------

// A source the user may not read is not found. Root reads anything, so root's run is made as an
// unprivileged user.
TEST(ReadOnly, UnreadableSourceIsNotFound) {
    const auto as_user = linux_helpers::as_unprivileged();
    if (!as_user) {
        GTEST_SKIP() << "other users cannot run the built tool here (it sits in a private folder)";
    }
    const TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    write_file(dir / "secret", Bytes{1});
    fs::permissions(dir / "secret", fs::perms::none);
    const auto outcome =
        run(ENCRYPT, {dir / "secret", dir / "out"}, tool_harness::through(*as_user));
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(outcome.output, "File not found: " + dir / "secret");
    EXPECT_EQ(dir.names(), Names{"secret"});
}

// The folder would let a new file take the output's name, but the output itself is not the
// user's to write: it stays as it is.
TEST(ReadOnly, OutputTheUserMayNotWriteIsNotReplaced) {
    const TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    write_file(dir / "source", Bytes{1, 2, 3});
    write_file(dir / "out", Bytes{4, 5});
    fs::permissions(dir / "source", fs::perms::owner_read | fs::perms::others_read);
    fs::permissions(dir / "out", fs::perms::owner_read | fs::perms::others_read);
    const ino_t inode = status_of(dir / "out").st_ino;
    if (geteuid() == 0 && !nobody_can_run_the_tool()) {
        GTEST_SKIP() << "nobody cannot run the built tool here (it sits in a private folder)";
    }
    // Root may write anything, so root's run is made as nobody.
    const auto options = tool_harness::through(geteuid() == 0 ? as_nobody() : Names{});
    const auto outcome = run(ENCRYPT, {dir / "source", dir / "out"}, options);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.output, "Cannot write file: " + dir / "out");
    EXPECT_EQ(read_file(dir / "out"), (Bytes{4, 5}));
    EXPECT_EQ(status_of(dir / "out").st_ino, inode);
    EXPECT_EQ(dir.names(), (Names{"out", "source"}));
}

// The output's folder belongs to root; the output itself to `nobody`, who runs the tool. No new
// file can go beside it, so it is written in place.
class InPlace : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root, to run the tool as another user";
        }
        if (!nobody_can_run_the_tool()) {
            GTEST_SKIP() << "nobody cannot run the built tool here (it sits in a private folder)";
        }
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        write_file(dir / "source", source_bytes);
        fs::create_directory(dir / "locked");
        write_file(dir / "locked/out", Bytes(50, 9));
        ASSERT_EQ(chown((dir / "locked/out").c_str(), NOBODY, NOBODY), 0);
    }

    const TempDir dir;
    const Bytes source_bytes = random_bytes(std::size_t{3} << 20, 12);
};

TEST_F(InPlace, OutputIsWrittenInPlace) {
    const ino_t inode = status_of(dir / "locked/out").st_ino;
    const auto outcome =
        run(ENCRYPT, {dir / "source", dir / "locked/out"}, tool_harness::through(as_nobody()));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_TRUE(read_file(dir / "locked/out") == encrypted(source_bytes));
    EXPECT_EQ(status_of(dir / "locked/out").st_ino, inode);
}

// The partial output cannot be removed from a folder the user may not write: it is left empty,
// never holding part of a result.
TEST_F(InPlace, FailureLeavesNoPartialResult) {
    std::vector<std::string> wrapper = limited("fsize", 64 << 10);
    const auto nobody = as_nobody();
    wrapper.insert(wrapper.end(), nobody.begin(), nobody.end());
    const auto outcome =
        run(ENCRYPT, {dir / "source", dir / "locked/out"}, tool_harness::through(wrapper));
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.output, "Cannot write file: " + dir / "locked/out");
    EXPECT_EQ(fs::file_size(dir / "locked/out"), 0U);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "locked"), fs::directory_iterator()), 1);
}

// An interruption cannot remove the output from the folder either: it empties it before the tool
// ends by the signal.
TEST_F(InPlace, InterruptionLeavesNoPartialResult) {
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(sigabbrev_np(signal_number));
        write_file(dir / "locked/out", Bytes(50, 9));
        {
            posix_helpers::HeldRun held(ENCRYPT, dir / "fifo", dir / "locked/out",
                                        tool_harness::through(as_nobody()));
            held.feed(random_bytes(posix_helpers::PAST_THE_CHUNKS, 14));
            ASSERT_GT(fs::file_size(dir / "locked/out"), std::size_t{1} << 20);
            ASSERT_EQ(kill(held.pid(), signal_number), 0);
            EXPECT_EQ(held.finish().status, 128 + signal_number);
        }
        EXPECT_EQ(fs::file_size(dir / "locked/out"), 0U);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "locked"), fs::directory_iterator()),
                  1);
        fs::remove(dir / "fifo");
    }
}

// The output's name cannot be replaced by the user, but the file may be written: it is written in
// place once the result is complete, as cp would. In a sticky folder that others may write, the
// folder owner's file is one such (a rename would be refused with EPERM; another user's file is
// not written at all, see hostile_test.cpp).
TEST_F(InPlace, FolderOwnersFileInASharedStickyFolderIsWrittenInPlace) {
    fs::create_directory(dir / "sticky");
    ASSERT_EQ(chmod((dir / "sticky").c_str(), 01777), 0);
    write_file(dir / "sticky/owners", Bytes(70, 3));
    ASSERT_EQ(chmod((dir / "sticky/owners").c_str(), 0666), 0);
    const ino_t inode = status_of(dir / "sticky/owners").st_ino;
    const auto outcome =
        run(ENCRYPT, {dir / "source", dir / "sticky/owners"}, tool_harness::through(as_nobody()));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_TRUE(read_file(dir / "sticky/owners") == encrypted(source_bytes));
    EXPECT_EQ(status_of(dir / "sticky/owners").st_ino, inode);
    EXPECT_EQ(status_of(dir / "sticky/owners").st_uid, 0U);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "sticky"), fs::directory_iterator()), 1);
}

// A single file that is a mount point: its name cannot be replaced (EBUSY), its content can.
TEST(Mounts, FileThatIsAMountPointIsWrittenInPlace) {
    const TempDir dir;
    write_file(dir / "source", Bytes{5, 6, 7});
    write_file(dir / "mounted", Bytes(30, 1));
    write_file(dir / "out", Bytes(20, 2));
    if (mount((dir / "mounted").c_str(), (dir / "out").c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "cannot bind-mount a file here (needs root and mount rights)";
    }
    const auto outcome = run(ENCRYPT, {dir / "source", dir / "out"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir / "out"), encrypted(Bytes{5, 6, 7}));
    EXPECT_EQ(umount((dir / "out").c_str()), 0);
    EXPECT_EQ(read_file(dir / "mounted"), encrypted(Bytes{5, 6, 7}));
    EXPECT_EQ(read_file(dir / "out"), Bytes(20, 2));
    EXPECT_EQ(dir.names(), (Names{"mounted", "out", "source"}));
}

// --- What a replaced output keeps ----------------------------------------------------------

// user::rw-, user:2005:r--, group::---, mask::r--, other::---.
Bytes access_acl_for_user_2005() {
    return linux_helpers::posix_acl({{0x01, 6}, {0x02, 4, 2005}, {0x04, 0}, {0x10, 4}, {0x20, 0}});
}

// An output readable by one named user besides its owner: replaced, it must not become readable by
// its whole group (the mask, which the group bits show) nor unreadable by that user.
TEST(Metadata, AclAndExtendedAttributesOfAReplacedOutputAreKept) {
    const TempDir dir;
    write_file(dir / "source", Bytes{1, 2, 3});
    write_file(dir / "out", Bytes(10, 4));
    ASSERT_EQ(chmod((dir / "out").c_str(), 0600), 0);
    const Bytes acl = access_acl_for_user_2005();
    const std::string note = "kept";
    if (setxattr((dir / "out").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) !=
            0 ||
        setxattr((dir / "out").c_str(), "user.note", note.data(), note.size(), 0) != 0) {
        GTEST_SKIP() << "this file system takes no ACLs or user attributes";
    }
    const auto old_acl = attribute(dir / "out", "system.posix_acl_access");
    const mode_t old_mode = posix_helpers::mode_of(dir / "out");
    ASSERT_EQ(old_mode, 0640U) << "the group bits show the ACL's mask";
    const ino_t old_inode = status_of(dir / "out").st_ino;

    EXPECT_EQ(run(ENCRYPT, {dir / "source", dir / "out"}).status, 0);
    EXPECT_NE(status_of(dir / "out").st_ino, old_inode) << "replaced, not rewritten";
    EXPECT_EQ(read_file(dir / "out"), encrypted(Bytes{1, 2, 3}));
    EXPECT_EQ(attribute(dir / "out", "system.posix_acl_access"), old_acl);
    EXPECT_EQ(attribute(dir / "out", "user.note"), Bytes(note.begin(), note.end()));
    EXPECT_EQ(posix_helpers::mode_of(dir / "out"), old_mode);
}

// A member of a shared group replaces a colleague's file in the group's folder. The file cannot be
// given back to the colleague, so a new file could not be all the old one was: the old one is
// written in place and stays the colleague's, with its group and mode.
TEST(Metadata, ColleaguesFileStaysTheColleagues) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run the tool as a member of a group";
    }
    constexpr uid_t COLLEAGUE = 2001;
    constexpr uid_t MEMBER = 2002;
    constexpr gid_t TEAM = 2100;
    if (!user_can_run_the_tool(MEMBER)) {
        GTEST_SKIP() << "other users cannot run the built tool here (it sits in a private folder)";
    }
    const TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::create_directory(dir / "team");
    ASSERT_EQ(chown((dir / "team").c_str(), 0, TEAM), 0);
    ASSERT_EQ(chmod((dir / "team").c_str(), 0770), 0);
    write_file(dir / "team/source", Bytes{8, 8});
    write_file(dir / "team/shared", Bytes(12, 5));
    ASSERT_EQ(chown((dir / "team/source").c_str(), MEMBER, TEAM), 0);
    ASSERT_EQ(chown((dir / "team/shared").c_str(), COLLEAGUE, TEAM), 0);
    ASSERT_EQ(chmod((dir / "team/shared").c_str(), 0660), 0);
    const ino_t inode = status_of(dir / "team/shared").st_ino;

    const auto outcome = run(ENCRYPT, {dir / "team/source", dir / "team/shared"},
                             tool_harness::through(as_user(MEMBER, std::to_string(TEAM))));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir / "team/shared"), encrypted(Bytes{8, 8}));
    const struct stat st = status_of(dir / "team/shared");
    EXPECT_EQ(st.st_uid, COLLEAGUE);
    EXPECT_EQ(st.st_gid, TEAM);
    EXPECT_EQ(st.st_mode & 07777, 0660U);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "team"), fs::directory_iterator()), 2);
}

// --- Nothing unfinished under any name ---------------------------------------------------------

// The unfinished output has no name while it is written: nobody can swap it, and a run killed
// outright leaves nothing.
TEST(Unnamed, UnfinishedOutputHasNoNameAndSigkillLeavesNothing) {
    const TempDir dir;
    if (!linux_helpers::unnamed_files_supported(dir.path())) {
        GTEST_SKIP() << "this file system has no unnamed files (O_TMPFILE)";
    }
    const Bytes old_output = random_bytes(700, 21);
    write_file(dir / "out", old_output);
    posix_helpers::HeldRun held(ENCRYPT, dir / "fifo", dir / "out");
    held.feed(random_bytes(posix_helpers::PAST_THE_CHUNKS, 22));
    EXPECT_EQ(dir.names(), (Names{"fifo", "out"}));
    ASSERT_EQ(kill(held.pid(), SIGKILL), 0);
    EXPECT_EQ(held.finish().status, 128 + SIGKILL);
    EXPECT_EQ(read_file(dir / "out"), old_output);
    EXPECT_EQ(dir.names(), (Names{"fifo", "out"}));
}

// A late failure whose message meets a closed standard output: the clean-up is done first, and
// the status stays that of the failure.
TEST(Limits, LateFailureIntoAClosedStandardOutputCleansUp) {
    const TempDir dir;
    write_file(dir / "source", Bytes(std::size_t{3} << 20, 0x44));
    write_file(dir / "out", Bytes(9, 9));
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    close(pipe_ends[0]);
    tool_harness::Options options = tool_harness::through(limited("fsize", 64 << 10));
    options.descriptors = {{pipe_ends[1], STDOUT_FILENO}};
    const auto outcome = run(ENCRYPT, {dir / "source", dir / "out"}, options);
    close(pipe_ends[1]);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(read_file(dir / "out"), Bytes(9, 9));
    EXPECT_EQ(dir.names(), (Names{"out", "source"}));
}

// --- On disk after success -------------------------------------------------------------------

// A file system of its own in an image file, mounted through a loop device for the test and
// unmounted whatever happens.
class LoopMounted {
  public:
    LoopMounted(std::string image, std::string mount_point)
        : image_(std::move(image)), mount_point_(std::move(mount_point)) {}
    LoopMounted(const LoopMounted&) = delete;
    LoopMounted& operator=(const LoopMounted&) = delete;
    ~LoopMounted() { unmount(); }

    bool mount() {
        mounted_ = posix_helpers::run_command({"mount", "-o", "loop", image_, mount_point_}) == 0;
        return mounted_;
    }
    void unmount() {
        if (mounted_ && posix_helpers::run_command({"umount", mount_point_}) != 0) {
            posix_helpers::run_command({"umount", "-l", mount_point_});
        }
        mounted_ = false;
    }

  private:
    std::string image_;
    std::string mount_point_;
    bool mounted_ = false;
};

// A power cut right after a successful run, staged on XFS (whose delayed allocation lost both the
// old and the new content of a file renamed over another before its data reached the disk): the
// output, replaced or new, is whole afterwards.
TEST(Durability, OutputSurvivesAPowerCutRightAfterTheRun) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to mount a file system";
    }
    const TempDir dir;
    const std::string image = dir / "xfs.img";
    write_file(image, Bytes{});
    fs::resize_file(image, std::uint64_t{320} << 20);
    if (posix_helpers::run_command({"mkfs.xfs", "-q", image}) != 0) {
        GTEST_SKIP() << "no mkfs.xfs here (xfsprogs)";
    }
    fs::create_directory(dir / "mnt");
    LoopMounted xfs(image, dir / "mnt");
    if (!xfs.mount()) {
        GTEST_SKIP() << "cannot mount a loop device here";
    }
    const Bytes source = random_bytes((std::size_t{5} << 20) + 3, 31);
    write_file(dir / "source", source);
    write_file(dir / "mnt/out", random_bytes(std::size_t{3} << 20, 32));
    ASSERT_EQ(posix_helpers::run_command({"sync"}), 0);

    EXPECT_EQ(run(ENCRYPT, {dir / "source", dir / "mnt/out"}).status, 0);
    EXPECT_EQ(run(ENCRYPT, {dir / "source", dir / "mnt/new"}).status, 0);
    // The log is flushed, the data in memory lost: what a power cut leaves.
    ASSERT_EQ(posix_helpers::run_command({"xfs_io", "-x", "-c", "shutdown -f", dir / "mnt"}), 0);
    xfs.unmount();
    ASSERT_TRUE(xfs.mount());
    for (const std::string& output : {dir / "mnt/out", dir / "mnt/new"}) {
        SCOPED_TRACE(output);
        EXPECT_TRUE(read_file(output) == encrypted(source));
    }
}

}  // namespace
