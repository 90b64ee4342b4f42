// SPDX-License-Identifier: BSD-2-Clause
//
// How an output is replaced on Linux: what a new output takes from its folder, what a replaced one
// keeps and drops, when it is written in place instead, how a new one gets its name, and what
// the user is told when the result is in place but not known to be on disk.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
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
using linux_helpers::AclEntry;
using linux_helpers::attribute;
using linux_helpers::OTHER_USER;
using linux_helpers::posix_acl;
using linux_helpers::set_attribute;
using linux_helpers::USER;
using linux_helpers::with_faults;
using posix_helpers::mode_of;
using posix_helpers::status_of;
using posix_helpers::Umask;
using tool_harness::Bytes;
using tool_harness::read_file;
using tool_harness::run;
using tool_harness::TempDir;
using tool_harness::write_file;

using Names = std::vector<std::string>;

constexpr const char* ACCESS_ACL = "system.posix_acl_access";
constexpr const char* DEFAULT_ACL = "system.posix_acl_default";

// --- New outputs ------------------------------------------------------------------------------

// A new output is made as cp and the shell make files: the system applies the umask, or the
// folder's default ACL in its place, to the source's read and write bits.
TEST(NewOutput, TakesTheFoldersDefaultAcl) {
    const TempDir dir;
    write_file(dir / "source", Bytes{1, 2, 3});
    ASSERT_EQ(chmod((dir / "source").c_str(), 0644), 0);
    fs::create_directory(dir / "private");
    fs::create_directory(dir / "team");
    // Others may read nothing that is made here; user 2005 may read and write.
    const Bytes none_for_others = posix_acl({{0x01, 7}, {0x04, 5}, {0x20, 0}});
    const Bytes user_2005 =
        posix_acl({{0x01, 7}, {0x02, 6, 2005}, {0x04, 5}, {0x10, 7}, {0x20, 0}});
    if (!set_attribute(dir / "private", DEFAULT_ACL, none_for_others) ||
        !set_attribute(dir / "team", DEFAULT_ACL, user_2005)) {
        GTEST_SKIP() << "this file system takes no ACLs";
    }
    const Umask mask(022);
    for (const std::string folder : {"private", "team"}) {
        SCOPED_TRACE(folder);
        const auto outcome = run(ENCRYPT, {dir / "source", dir / folder + "/out"});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(read_file(dir / folder + "/out"), encrypted(Bytes{1, 2, 3}));
        EXPECT_EQ(mode_of(dir / folder + "/out"), 0640U) << "others may read it";
    }
    const auto acl = attribute(dir / "team/out", ACCESS_ACL);
    ASSERT_TRUE(acl) << "the folder's default ACL did not reach the new file";
    EXPECT_EQ(*acl, posix_acl({{0x01, 6}, {0x02, 6, 2005}, {0x04, 5}, {0x10, 4}, {0x20, 0}}));
}

// A new output goes from having no name to its own: its folder never shows a hidden name, so no
// moment of the run can leave one behind.
TEST(NewOutput, IsLinkedStraightToItsName) {
    const TempDir dir;
    if (!linux_helpers::unnamed_files_supported(dir.path())) {
        GTEST_SKIP() << "this file system has no unnamed files (O_TMPFILE)";
    }
    write_file(dir / "source", random_bytes(3000, 50));
    fs::create_directory(dir / "folder");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (dir / "folder").c_str(),
                                IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE),
              0);
    EXPECT_EQ(run(ENCRYPT, {dir / "source", dir / "folder/out"}).status, 0);
    Names named;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            named.emplace_back(event->len > 0 ? event->name : "");
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_EQ(named, Names{"out"});
    EXPECT_EQ(tool_harness::TempDir::names_in(dir / "folder"), Names{"out"});
}

// --- What a replaced output keeps -------------------------------------------------------------

// The binary form of file capabilities (VFS_CAP_REVISION_2, effective): CAP_NET_RAW.
Bytes capability_net_raw() {
    return {0x01, 0x00, 0x00, 0x02, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}

// Root replaces a privileged file, by rename (one name) and in place (two): the new content
// carries neither its capabilities nor its signatures nor set-user-ID, but keeps every other
// attribute.
TEST(Keeps, NothingThatVouchesForTheOldContent) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give a file capabilities";
    }
    const TempDir dir;
    write_file(dir / "source", Bytes{1, 2, 3});
    const Bytes note = {'k', 'e', 'p', 't'};
    const Bytes signature = {0x03, 0x02, 0x04, 0x00, 0x00};
    for (const bool other_name : {false, true}) {
        SCOPED_TRACE(other_name ? "in place" : "by rename");
        write_file(dir / "out", Bytes(64, 6));
        ASSERT_EQ(chmod((dir / "out").c_str(), 04755), 0);
        if (!set_attribute(dir / "out", "security.capability", capability_net_raw()) ||
            !set_attribute(dir / "out", "user.note", note) ||
            !set_attribute(dir / "out", "trusted.note", note)) {
            GTEST_SKIP() << "this file system takes no capabilities or user attributes";
        }
        // Taken only where the system lets them be set by hand.
        const bool signed_too = set_attribute(dir / "out", "security.ima", signature);
        if (other_name) {
            fs::create_hard_link(dir / "out", dir / "other");
        }
        const ino_t inode = status_of(dir / "out").st_ino;
        EXPECT_EQ(run(ENCRYPT, {dir / "source", dir / "out"}).status, 0);
        EXPECT_EQ(read_file(dir / "out"), encrypted(Bytes{1, 2, 3}));
        EXPECT_EQ(status_of(dir / "out").st_ino == inode, other_name);
        EXPECT_FALSE(attribute(dir / "out", "security.capability"));
        if (signed_too) {
            EXPECT_FALSE(attribute(dir / "out", "security.ima"));
        }
        EXPECT_EQ(attribute(dir / "out", "user.note"), note);
        EXPECT_EQ(attribute(dir / "out", "trusted.note"), note);
        EXPECT_EQ(mode_of(dir / "out"), 0755U);
        fs::remove(dir / "out");
        fs::remove(dir / "other");
    }
}

// A file that its owner shares with another user by an ACL, replaced by that user: a new file
// would be theirs, and the ACL's owner entry would then lock the owner out. It is written in
// place and stays its owner's, ACL and all.
TEST(Keeps, FileSharedByAnAclStaysItsOwners) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to act as two users";
    }
    if (!linux_helpers::user_can_run_the_tool(USER)) {
        GTEST_SKIP() << "other users cannot run the built tool here (it sits in a private folder)";
    }
    const TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::create_directory(dir / "shared");
    ASSERT_EQ(chmod((dir / "shared").c_str(), 0777), 0);
    write_file(dir / "shared/source", Bytes{4, 5, 6});
    ASSERT_EQ(chmod((dir / "shared/source").c_str(), 0644), 0);
    write_file(dir / "shared/report", Bytes(30, 3));
    ASSERT_EQ(chown((dir / "shared/report").c_str(), OTHER_USER, OTHER_USER), 0);
    const Bytes acl = posix_acl({{0x01, 6}, {0x02, 6, USER}, {0x04, 0}, {0x10, 6}, {0x20, 0}});
    if (!set_attribute(dir / "shared/report", ACCESS_ACL, acl)) {
        GTEST_SKIP() << "this file system takes no ACLs";
    }
    const ino_t inode = status_of(dir / "shared/report").st_ino;
    const auto outcome = run(ENCRYPT, {dir / "shared/source", dir / "shared/report"},
                             tool_harness::through(linux_helpers::as_user(USER)));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir / "shared/report"), encrypted(Bytes{4, 5, 6}));
    const struct stat st = status_of(dir / "shared/report");
    EXPECT_EQ(st.st_uid, OTHER_USER);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(st.st_mode & 07777, 0660U);
    EXPECT_EQ(attribute(dir / "shared/report", ACCESS_ACL), acl);
    EXPECT_EQ(tool_harness::TempDir::names_in(dir / "shared"), (Names{"report", "source"}));
}

// In a folder where others may change names, another name of the output may have been planted to
// lead the tool onto a file elsewhere: such a file is replaced, not written, and its other name
// keeps the old content.
TEST(Keeps, OtherNamesInASharedFolderAreNotWrittenThrough) {
    const TempDir dir;
    write_file(dir / "source", Bytes{7});
    fs::create_directory(dir / "shared");
    ASSERT_EQ(chmod((dir / "shared").c_str(), 0777), 0);
    write_file(dir / "precious", Bytes(20, 2));
    fs::create_hard_link(dir / "precious", dir / "shared/out");
    EXPECT_EQ(run(ENCRYPT, {dir / "source", dir / "shared/out"}).status, 0);
    EXPECT_EQ(read_file(dir / "shared/out"), encrypted(Bytes{7}));
    EXPECT_EQ(read_file(dir / "precious"), Bytes(20, 2));
    EXPECT_EQ(tool_harness::TempDir::names_in(dir / "shared"), Names{"out"});
}

// Written in place, the output is touched only once the result is complete beside it: a run
// interrupted before then leaves every name with the old content, and nothing else.
TEST(Keeps, InterruptedRunLeavesAFileWithOtherNamesAsItWas) {
    const TempDir dir;
    write_file(dir / "out", Bytes(90, 8));
    fs::create_hard_link(dir / "out", dir / "other");
    for (const int signal_number : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sigabbrev_np(signal_number));
        {
            posix_helpers::HeldRun held(ENCRYPT, dir / "fifo", dir / "out");
            held.feed(random_bytes(posix_helpers::PAST_THE_CHUNKS, 51));
            ASSERT_EQ(kill(held.pid(), signal_number), 0);
            EXPECT_EQ(held.finish().status, 128 + signal_number);
        }
        EXPECT_EQ(read_file(dir / "out"), Bytes(90, 8));
        EXPECT_EQ(read_file(dir / "other"), Bytes(90, 8));
        fs::remove(dir / "fifo");
        EXPECT_EQ(dir.names(), (Names{"other", "out"}));
    }
}

// --- Faults after the result is in place ------------------------------------------------------

class Faults : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(dir / "source", source);
        write_file(dir / "out", Bytes(33, 3));
    }

    tool_harness::Outcome run_with(const std::string& faults, const std::string& output) const {
        const auto wrapper = with_faults(faults);
        return run(ENCRYPT, {dir / "source", output},
                   tool_harness::through(wrapper.value_or(std::vector<std::string>{})));
    }

    const TempDir dir;
    const Bytes source = random_bytes(5000, 52);
};

// A folder that cannot be flushed once the result has its name, or an output written in place
// that reports an error when closed after its flush: the output holds the new result, but it may
// not be on disk. Status 2, with a message that says so.
TEST_F(Faults, ResultInPlaceButNotKnownToBeOnDiskIsSaidSo) {
    if (!with_faults("")) {
        GTEST_SKIP() << linux_helpers::NO_FAULTS_HERE;
    }
    struct Case {
        const char* faults;
        bool other_name;  // the output is written in place
        bool existing;
    };
    for (const Case& c : {Case{"flush-folder", false, true}, Case{"flush-folder", false, false},
                          Case{"close-written", true, true}}) {
        SCOPED_TRACE(std::string(c.faults) + (c.other_name ? ", in place" : "") +
                     (c.existing ? "" : ", new"));
        const std::string output = dir / (c.existing ? "out" : "new");
        if (c.other_name) {
            fs::create_hard_link(dir / "out", dir / "other");
        }
        const auto outcome = run_with(c.faults, output);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.output, "Written but not flushed to disk: " + output);
        EXPECT_TRUE(read_file(output) == encrypted(source));
        fs::remove(dir / "other");
        fs::remove(dir / "new");
        EXPECT_EQ(dir.names(), (Names{"out", "source"}));
        write_file(dir / "out", Bytes(33, 3));
    }
}

// A close that fails before the result has its name, or a hidden name that cannot be removed
// before the output is written in place: the output is as it was.
TEST_F(Faults, FailuresBeforeTheOutputIsTouchedLeaveItAsItWas) {
    if (!with_faults("")) {
        GTEST_SKIP() << linux_helpers::NO_FAULTS_HERE;
    }
    fs::create_hard_link(dir / "out", dir / "other");
    for (const std::string& output : {dir / "out", dir / "alone"}) {
        SCOPED_TRACE(output);
        write_file(dir / "alone", Bytes(33, 3));
        const auto outcome = run_with("no-tmpfile,keep-hidden,close-written", output);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.output, "Cannot write file: " + output);
        EXPECT_EQ(read_file(output), Bytes(33, 3));
        EXPECT_EQ(read_file(dir / "other"), Bytes(33, 3));
    }
    const auto outcome = run_with("no-tmpfile,keep-hidden", dir / "out");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.output, "Cannot write file: " + dir / "out");
    EXPECT_EQ(read_file(dir / "out"), Bytes(33, 3));
}

// Where the file system has no unnamed files, or cannot exchange two names, the results are the
// same, and nothing is left behind.
TEST_F(Faults, OlderFileSystemsGiveTheSameResults) {
    if (!with_faults("")) {
        GTEST_SKIP() << linux_helpers::NO_FAULTS_HERE;
    }
    for (const std::string faults : {"no-tmpfile", "no-exchange", "no-tmpfile,no-exchange"}) {
        SCOPED_TRACE(faults);
        for (const std::string& output : {dir / "out", dir / "new"}) {
            EXPECT_EQ(run_with(faults, output).status, 0);
            EXPECT_TRUE(read_file(output) == encrypted(source));
        }
        fs::remove(dir / "new");
        write_file(dir / "out", Bytes(33, 3));
        EXPECT_EQ(dir.names(), (Names{"out", "source"}));
    }
}

}  // namespace
