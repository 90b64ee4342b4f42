// SPDX-License-Identifier: BSD-2-Clause
//
// The tools on Windows stopped in the middle of a run: by a console event (Ctrl-C, Ctrl-Break,
// closing the console), or killed outright.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "expected.hpp"
#include "tool_harness.hpp"
#include "windows_helpers.hpp"

namespace {

using expected::ENCRYPT;
using expected::random_bytes;
using tool_harness::Bytes;
using tool_harness::read_file;
using tool_harness::TempDir;
using tool_harness::write_file;
using windows_helpers::HeldFile;
using windows_helpers::PipeSource;
using windows_helpers::send_console_event;
using windows_helpers::wide;

using Names = std::vector<std::string>;

// Waits, up to ten seconds, until `done` holds.
template <typename Condition>
bool wait_until(Condition done) {
    for (int attempt = 0; attempt < 10000; ++attempt) {
        if (done()) {
            return true;
        }
        Sleep(1);
    }
    return done();
}

// A run that reads from a pipe the test feeds and then keeps open, so that it stays in the middle
// once its unfinished output has appeared beside `out` (or as the only file in `dir`).
class StalledRun {
  public:
    StalledRun(const TempDir& dir, std::size_t files_before)
        : child_(tool_harness::spawn(ENCRYPT, {pipe_.name(), dir / "out"})) {
        fed_ = pipe_.feed(random_bytes(std::size_t{3} << 20, 3));
        appeared_ = wait_until([&] { return dir.names().size() > files_before; });
    }
    StalledRun(const StalledRun&) = delete;
    StalledRun& operator=(const StalledRun&) = delete;
    ~StalledRun() {
        TerminateProcess(process(), 1);
        pipe_.close();
        tool_harness::finish(child_);
    }

    bool stalled() const { return fed_ && appeared_; }
    HANDLE process() const { return reinterpret_cast<HANDLE>(child_.process); }
    // The status the run ended with, once it ended within ten seconds.
    std::optional<DWORD> ended() const {
        DWORD status = 0;
        return WaitForSingleObject(process(), 10000) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(process(), &status)
                   ? std::optional<DWORD>(status)
                   : std::nullopt;
    }

  private:
    PipeSource pipe_;
    tool_harness::Child child_;
    bool fed_ = false;
    bool appeared_ = false;
};

// Ctrl-Break in the middle of a run: the unfinished file goes, the old output stays, and the run
// ends as a console event ends a program.
TEST(WindowsInterrupt, CtrlBreakMidRunLeavesTheOldOutput) {
    const TempDir dir;
    const Bytes old_output = random_bytes(5000, 2);
    write_file(dir / "out", old_output);
    const StalledRun run(dir, 1);
    ASSERT_TRUE(run.stalled()) << "no unfinished output appeared";
    ASSERT_TRUE(send_console_event(run.process(), CTRL_BREAK_EVENT));
    const auto status = run.ended();
    ASSERT_TRUE(status) << "Ctrl-Break did not end the tool";
    EXPECT_EQ(*status, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    EXPECT_EQ(read_file(dir / "out"), old_output);
    EXPECT_EQ(dir.names(), Names{"out"});
}

// Killed outright (Task Manager, TerminateProcess), a run leaves no unfinished file: the system
// deletes it with the process, whether the output was new or existed.
TEST(WindowsInterrupt, KillMidRunLeavesNoUnfinishedFile) {
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "replacing" : "new");
        const TempDir dir;
        const Bytes old_output = random_bytes(5000, 2);
        if (existing) {
            write_file(dir / "out", old_output);
        }
        const StalledRun run(dir, existing ? 1 : 0);
        ASSERT_TRUE(run.stalled()) << "no unfinished output appeared";
        ASSERT_TRUE(TerminateProcess(run.process(), 9));
        ASSERT_TRUE(run.ended());
        EXPECT_EQ(dir.names(), existing ? Names{"out"} : Names{});
        if (existing) {
            EXPECT_EQ(read_file(dir / "out"), old_output);
        }
    }
}

// An output that cannot be replaced, because another program holds it without sharing deletion,
// is written in place; Ctrl-Break while it is being written leaves it empty, never holding part
// of the result (the tool stops writing before it empties the file).
TEST(WindowsInterrupt, CtrlBreakWhileWritingInPlaceLeavesTheOutputEmpty) {
    const TempDir dir;
    const std::uint64_t old_size = 5000;
    write_file(dir / "out", Bytes(old_size, 0x44));
    write_file(dir / "source", Bytes(std::size_t{192} << 20, 0x5a));
    HeldFile scanner(wide(dir / "out"), FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(scanner.held());
    const auto child = tool_harness::spawn(ENCRYPT, {dir / "source", dir / "out"});
    const auto process = reinterpret_cast<HANDLE>(child.process);
    // Written in place once the output has been cut and has grown again.
    const bool writing = wait_until([&] {
        const std::uint64_t size = scanner.size();
        return (size > 0 && size != old_size) || WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    });
    const bool sent = writing && WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
                      send_console_event(process, CTRL_BREAK_EVENT);
    const bool ended = WaitForSingleObject(process, 20000) == WAIT_OBJECT_0;
    if (!ended) {
        TerminateProcess(process, 1);
    }
    const auto outcome = tool_harness::finish(child);
    ASSERT_TRUE(ended) << "the tool did not end";
    if (!sent) {
        GTEST_SKIP() << "the tool finished writing in place before Ctrl-Break could be sent";
    }
    EXPECT_EQ(static_cast<DWORD>(outcome.status), static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    EXPECT_EQ(scanner.size(), 0U);
    scanner.release();
    EXPECT_EQ(dir.names(), (Names{"out", "source"}));
}

}  // namespace
