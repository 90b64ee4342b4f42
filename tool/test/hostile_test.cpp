// SPDX-License-Identifier: BSD-2-Clause
//
// The tools among other users: links, files and names that someone else plants or swaps in a
// folder they share, sticky or not, whatever fs.protected_* say. Each case is run by root and by
// an unprivileged user; the test itself needs root, to act as all of them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "expected.hpp"
#include "linux_helpers.hpp"
#include "posix_helpers.hpp"
#include "tool_harness.hpp"

namespace {

namespace fs = std::filesystem;
using expected::ENCRYPT;
using expected::encrypted;
using expected::random_bytes;
using linux_helpers::OTHER_USER;
using linux_helpers::USER;
using posix_helpers::HeldRun;
using posix_helpers::mode_of;
using posix_helpers::status_of;
using tool_harness::Bytes;
using tool_harness::read_file;
using tool_harness::run;
using tool_harness::TempDir;
using tool_harness::write_file;

using Names = std::vector<std::string>;

// Who runs the tool: root, or an unprivileged user.
struct Runner {
    std::string name;
    uid_t uid;
    std::vector<std::string> wrapper;
};

class SharedFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root, to act as the users who share a folder";
        }
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        write_file(dir / "source", source);
        ASSERT_EQ(chmod((dir / "source").c_str(), 0644), 0);
        fs::create_directory(dir / "sticky");
        ASSERT_EQ(chmod((dir / "sticky").c_str(), 01777), 0);
        fs::create_directory(dir / "shared");
        ASSERT_EQ(chmod((dir / "shared").c_str(), 0777), 0);
        runners.push_back({"root", 0, {}});
        if (linux_helpers::user_can_run_the_tool(USER)) {
            runners.push_back({"user " + std::to_string(USER), USER, linux_helpers::as_user(USER)});
        } else {
            std::cout << "only root runs the tool: other users cannot start the built tool here\n";
        }
    }

    // A file of `owner`'s with `mode`.
    void make_file(const std::string& path, const Bytes& bytes, uid_t owner, mode_t mode) const {
        write_file(path, bytes);
        ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    // A symbolic link at `at` to `target`, made by `owner`.
    static void plant_link(const std::string& target, const std::string& at, uid_t owner) {
        fs::create_symlink(target, at);
        ASSERT_EQ(lchown(at.c_str(), owner, owner), 0);
    }

    // A FIFO of `owner`'s, with a reader held open so that a writer never waits.
    int make_fifo(const std::string& path, uid_t owner) const {
        EXPECT_EQ(mkfifo(path.c_str(), 0666), 0);
        EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
        EXPECT_EQ(chmod(path.c_str(), 0666), 0);
        return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }

    // What a FIFO's reader got: nothing, when no writer came.
    static ssize_t bytes_waiting(int reader) {
        char buffer[64];
        return read(reader, buffer, sizeof buffer);
    }

    void expect_refused(const tool_harness::Outcome& outcome, const std::string& output) const {
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.output, "Cannot write file: " + output);
    }

    const TempDir dir;
    const Bytes source = random_bytes(100, 40);
    std::vector<Runner> runners;
};

// A link someone else planted in a sticky folder is not followed to whatever it leads to: not to
// a device, not to a FIFO of theirs, not to a file of the user's. The user's own link is.
TEST_F(SharedFolders, PlantedLinkIsNotFollowedToAnyKindOfFile) {
    for (const Runner& runner : runners) {
        SCOPED_TRACE(runner.name);
        const int reader = make_fifo(dir / "their-fifo", OTHER_USER);
        ASSERT_GE(reader, 0);
        make_file(dir / "users-file", Bytes(30, 7), runner.uid, 0600);
        for (const std::string& target :
             {std::string("/dev/null"), dir / "their-fifo", dir / "users-file"}) {
            SCOPED_TRACE(target);
            plant_link(target, dir / "sticky/planted", OTHER_USER);
            const auto outcome = run(ENCRYPT, {dir / "source", dir / "sticky/planted"},
                                     tool_harness::through(runner.wrapper));
            expect_refused(outcome, dir / "sticky/planted");
            EXPECT_TRUE(fs::is_symlink(dir / "sticky/planted"));
            fs::remove(dir / "sticky/planted");
            EXPECT_TRUE(fs::is_empty(dir / "sticky"));
        }
        EXPECT_LE(bytes_waiting(reader), 0) << "the FIFO was written";
        EXPECT_EQ(read_file(dir / "users-file"), Bytes(30, 7));
        close(reader);
        fs::remove(dir / "their-fifo");

        plant_link(dir / "users-file", dir / "sticky/own", runner.uid);
        const auto outcome = run(ENCRYPT, {dir / "source", dir / "sticky/own"},
                                 tool_harness::through(runner.wrapper));
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(read_file(dir / "users-file"), encrypted(source));
        fs::remove(dir / "sticky/own");
        fs::remove(dir / "users-file");
    }
}

// The rule holds for every link of the path, not only the last: a planted link used as a folder
// leads nowhere.
TEST_F(SharedFolders, PlantedLinkAsAFolderOnThePathIsNotFollowed) {
    for (const Runner& runner : runners) {
        SCOPED_TRACE(runner.name);
        fs::create_directory(dir / "users-folder");
        ASSERT_EQ(chown((dir / "users-folder").c_str(), runner.uid, runner.uid), 0);
        make_file(dir / "users-folder/kept", Bytes(20, 2), runner.uid, 0600);
        plant_link(dir / "users-folder", dir / "sticky/folder", OTHER_USER);
        for (const std::string& output : {dir / "sticky/folder/new", dir / "sticky/folder/kept",
                                          dir / "sticky/folder/./kept"}) {
            SCOPED_TRACE(output);
            const auto outcome =
                run(ENCRYPT, {dir / "source", output}, tool_harness::through(runner.wrapper));
            expect_refused(outcome, output);
        }
        EXPECT_EQ(read_file(dir / "users-folder/kept"), Bytes(20, 2));
        EXPECT_FALSE(fs::exists(dir / "users-folder/new"));
        // The user's own link to the folder is followed.
        fs::remove(dir / "sticky/folder");
        plant_link(dir / "users-folder", dir / "sticky/folder", runner.uid);
        const auto outcome = run(ENCRYPT, {dir / "source", dir / "sticky/folder/new"},
                                 tool_harness::through(runner.wrapper));
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(read_file(dir / "users-folder/new"), encrypted(source));
        fs::remove(dir / "sticky/folder");
        fs::remove_all(dir / "users-folder");
    }
}

// fs.protected_regular and fs.protected_fifos at their strictest: in a sticky folder that others
// may write, a file or FIFO that belongs neither to the user nor to the folder's owner is not
// written, however open its mode.
TEST_F(SharedFolders, OthersFilesInAStickyFolderAreNotWritten) {
    fs::create_directory(dir / "group-sticky");
    ASSERT_EQ(chown((dir / "group-sticky").c_str(), 0, OTHER_USER), 0);
    ASSERT_EQ(chmod((dir / "group-sticky").c_str(), 01775), 0);
    for (const Runner& runner : runners) {
        SCOPED_TRACE(runner.name);
        for (const std::string folder : {"sticky", "group-sticky"}) {
            SCOPED_TRACE(folder);
            make_file(dir / folder + "/theirs", Bytes(50, 5), OTHER_USER, 0666);
            const ino_t inode = status_of(dir / folder + "/theirs").st_ino;
            auto outcome = run(ENCRYPT, {dir / "source", dir / folder + "/theirs"},
                               tool_harness::through(runner.wrapper));
            expect_refused(outcome, dir / folder + "/theirs");
            EXPECT_EQ(read_file(dir / folder + "/theirs"), Bytes(50, 5));
            EXPECT_EQ(status_of(dir / folder + "/theirs").st_ino, inode);
            fs::remove(dir / folder + "/theirs");
        }
        const int reader = make_fifo(dir / "sticky/their-fifo", OTHER_USER);
        ASSERT_GE(reader, 0);
        const auto outcome = run(ENCRYPT, {dir / "source", dir / "sticky/their-fifo"},
                                 tool_harness::through(runner.wrapper));
        expect_refused(outcome, dir / "sticky/their-fifo");
        EXPECT_LE(bytes_waiting(reader), 0) << "the FIFO was written";
        close(reader);
        fs::remove(dir / "sticky/their-fifo");
        // The user's own file there is replaced as anywhere.
        make_file(dir / "sticky/own", Bytes(50, 5), runner.uid, 0644);
        EXPECT_EQ(run(ENCRYPT, {dir / "source", dir / "sticky/own"},
                      tool_harness::through(runner.wrapper))
                      .status,
                  0);
        EXPECT_EQ(read_file(dir / "sticky/own"), encrypted(source));
        EXPECT_EQ(mode_of(dir / "sticky/own"), 0644U);
        fs::remove(dir / "sticky/own");
        EXPECT_TRUE(fs::is_empty(dir / "sticky"));
    }
}

// The output's name was free at the start; someone else takes it while the run reads its source.
// Their file is neither written into nor taken over; a file of the user's own is replaced.
TEST_F(SharedFolders, NameTakenDuringTheRunBySomeoneElseIsRefused) {
    for (const Runner& runner : runners) {
        for (const std::string folder : {"sticky", "shared"}) {
            for (const uid_t taker : {OTHER_USER, runner.uid}) {
                SCOPED_TRACE(runner.name + " in " + folder + ", taken by " + std::to_string(taker));
                const std::string output = dir / folder + "/new";
                const Bytes theirs(64, 9);
                const Bytes data = random_bytes(posix_helpers::PAST_THE_CHUNKS, 41);
                HeldRun held(ENCRYPT, dir / "fifo", output, tool_harness::through(runner.wrapper));
                held.feed(data);
                make_file(output, theirs, taker, 0666);
                const auto outcome = held.finish();
                if (taker == runner.uid) {
                    EXPECT_EQ(outcome.status, 0);
                    EXPECT_TRUE(read_file(output) == encrypted(data));
                } else {
                    expect_refused(outcome, output);
                    EXPECT_EQ(read_file(output), theirs);
                    EXPECT_EQ(status_of(output).st_uid, OTHER_USER);
                    EXPECT_EQ(mode_of(output), 0666U);
                }
                EXPECT_EQ(tool_harness::TempDir::names_in(dir / folder), Names{"new"});
                fs::remove(output);
                fs::remove(dir / "fifo");
            }
        }
    }
}

// An existing output, swapped by someone else for a file or a link of theirs while the run reads
// its source: the result goes nowhere, and what they put there, and the file they moved away,
// stay as they are. Neither takes the result's owner or mode.
TEST_F(SharedFolders, OutputSwappedDuringTheRunIsNotReplaced) {
    make_file(dir / "precious", Bytes(10, 1), 0, 0600);
    for (const Runner& runner : runners) {
        for (const bool link : {false, true}) {
            SCOPED_TRACE(runner.name + (link ? ", swapped for a link" : ", swapped for a file"));
            const std::string output = dir / "shared/out";
            make_file(output, Bytes(40, 4), runner.uid, 0600);
            const Bytes data = random_bytes(posix_helpers::PAST_THE_CHUNKS, 42);
            HeldRun held(ENCRYPT, dir / "fifo", output, tool_harness::through(runner.wrapper));
            held.feed(data);
            fs::rename(output, dir / "shared/moved");
            if (link) {
                plant_link(dir / "precious", output, OTHER_USER);
            } else {
                make_file(output, Bytes(64, 9), OTHER_USER, 0777);
            }
            const auto outcome = held.finish();
            expect_refused(outcome, output);
            if (link) {
                EXPECT_TRUE(fs::is_symlink(output));
            } else {
                EXPECT_EQ(read_file(output), Bytes(64, 9));
                EXPECT_EQ(status_of(output).st_uid, OTHER_USER);
                EXPECT_EQ(mode_of(output), 0777U);
            }
            EXPECT_EQ(read_file(dir / "precious"), Bytes(10, 1));
            EXPECT_EQ(read_file(dir / "shared/moved"), Bytes(40, 4));
            EXPECT_EQ(tool_harness::TempDir::names_in(dir / "shared"), (Names{"moved", "out"}));
            fs::remove(output);
            fs::remove(dir / "shared/moved");
            fs::remove(dir / "fifo");
        }
    }
}

}  // namespace
