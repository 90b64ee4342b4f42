// Faults from outside the tool: a file system that fills, a source that shrinks or vanishes
// between being sized and being read.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tool_harness.hpp"

namespace {

namespace fs = std::filesystem;
using tool_harness::Bytes;
using tool_harness::run;
using tool_harness::TempDir;
using tool_harness::write_file;

const std::string ENCRYPT = ZQR_ENCRYPT_PATH;

// A file-size limit makes a regular file "full" without privileges: the write fails (EFBIG).
void encrypt_past_file_size_limit(const TempDir& dir, const std::string& output) {
    write_file(dir / "source", Bytes(1 << 20, 0x11));
    const auto outcome =
        run(ENCRYPT, {dir / "source", output},
            {.standard_input = {}, .address_space_limit = 0, .file_size_limit = 64 << 10});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.output, "Cannot write file: " + output);
}

TEST(Faults, FileThatCannotGrowIsAWriteFailureAndRemoved) {
    const TempDir dir;
    encrypt_past_file_size_limit(dir, dir / "out");
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// The link is the user's and stays; the file it leads to keeps no partial output.
TEST(Faults, FailedOutputBehindASymbolicLinkKeepsTheLink) {
    const TempDir dir;
    write_file(dir / "target", Bytes(10, 0x44));
    fs::create_symlink(dir / "target", dir / "link");
    encrypt_past_file_size_limit(dir, dir / "link");
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(fs::file_size(dir / "target"), 0U);
}

// A real full file system, where one can be mounted (root, and mounts allowed).
TEST(Faults, FullFileSystemIsAWriteFailureAndRemoved) {
    const TempDir dir;
    fs::create_directory(dir / "small");
    if (mount("zqr-test", (dir / "small").c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root and mount rights)";
    }
    write_file(dir / "source", Bytes(1 << 20, 0x22));
    const auto outcome = run(ENCRYPT, {dir / "source", dir / "small/out"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.output, "Cannot write file: " + dir / "small/out");
    EXPECT_FALSE(fs::exists(dir / "small/out"));
    umount((dir / "small").c_str());
}

// The tool sizes the source, then opens the output; a FIFO as output holds it there until the
// test opens the other end, so the source can be changed at exactly that point.
class ChangedWhileWaiting : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(source, Bytes(100000, 0x33));
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        child = tool_harness::spawn(ENCRYPT, {source, fifo});
    }

    // Waits until the tool holds the source open and sits in an open() call: the output open,
    // which it makes only after sizing the source.
    void wait_for_output_open() {
        const std::string proc = "/proc/" + std::to_string(child.pid);
        for (int attempt = 0; attempt < 10000; ++attempt) {
            std::ifstream syscall(proc + "/syscall");
            std::string number;
            syscall >> number;
            bool holds_source = false;
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(proc + "/fd", ignored)) {
                holds_source = holds_source || fs::read_symlink(entry.path(), ignored) == source;
            }
            if (holds_source && number == std::to_string(SYS_openat)) {
                return;
            }
            usleep(1000);
        }
        FAIL() << "the tool never reached the output open";
    }

    // Opens the FIFO, releasing the tool, and returns what came through it.
    std::size_t release_and_drain() {
        const int fd = open(fifo.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        std::size_t total = 0;
        char chunk[65536];
        for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
            total += static_cast<std::size_t>(got);
        }
        close(fd);
        return total;
    }

    const TempDir dir;
    const std::string source = dir / "source";
    const std::string fifo = dir / "fifo";
    tool_harness::Child child{};
};

TEST_F(ChangedWhileWaiting, ShrunkSourceIsAReadFailure) {
    wait_for_output_open();
    fs::resize_file(source, 1000);
    EXPECT_EQ(release_and_drain(), 0U);
    const auto outcome = tool_harness::finish(child);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.output, "Cannot read file: " + source);
    EXPECT_TRUE(fs::is_fifo(fifo)) << "a FIFO is never removed";
}

TEST_F(ChangedWhileWaiting, VanishedSourceIsStillReadWholeFromItsOpenFile) {
    wait_for_output_open();
    fs::remove(source);
    EXPECT_EQ(release_and_drain(), 100000U);
    const auto outcome = tool_harness::finish(child);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
}

// sysfs files claim a size of a whole page but deliver only their text: a source that ends
// before its reported size.
TEST(Faults, SourceShorterThanItsReportedSizeIsAReadFailure) {
    const std::string short_file = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat st {};
    if (stat(short_file.c_str(), &st) != 0 || st.st_size != 4096) {
        GTEST_SKIP() << short_file << " is not here, or reports another size";
    }
    const TempDir dir;
    const auto outcome = run(ENCRYPT, {short_file, dir / "out"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.output, "Cannot read file: " + short_file);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
