// SPDX-License-Identifier: BSD-2-Clause
//
// The tools on Windows: what only Windows has, on the built binaries.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "expected.hpp"
#include "tool_harness.hpp"

namespace {

using expected::ENCRYPT;
using expected::encrypted;
using expected::random_bytes;
using tool_harness::Bytes;
using tool_harness::read_file;
using tool_harness::run;
using tool_harness::TempDir;
using tool_harness::write_file;

using Names = std::vector<std::string>;

// A named pipe that the test writes and the tool reads as its source, holding the run in the
// middle until the test closes it.
class PipeSource {
  public:
    PipeSource()
        : name_("\\\\.\\pipe\\zqr-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(GetTickCount64())),
          server_(CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                   1, 1 << 16, 1 << 16, 0, nullptr)) {}
    PipeSource(const PipeSource&) = delete;
    PipeSource& operator=(const PipeSource&) = delete;
    ~PipeSource() { close(); }

    const std::string& name() const { return name_; }
    bool open() const { return server_ != INVALID_HANDLE_VALUE; }

    // Waits for the tool to open the pipe, then writes `data` into it.
    void feed(const Bytes& data) {
        if (!ConnectNamedPipe(server_, nullptr)) {
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
        }
        DWORD written = 0;
        ASSERT_TRUE(
            WriteFile(server_, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
    }

    void close() {
        if (server_ != INVALID_HANDLE_VALUE) {
            CloseHandle(server_);
            server_ = INVALID_HANDLE_VALUE;
        }
    }

  private:
    std::string name_;
    HANDLE server_;
};

TEST(Windows, NamedPipeSourceIsReadToItsEnd) {
    const TempDir dir;
    PipeSource pipe;
    ASSERT_TRUE(pipe.open());
    const Bytes source = random_bytes((std::size_t{3} << 20) + 5, 21);
    auto child = tool_harness::spawn(ENCRYPT, {pipe.name(), dir / "out"});
    pipe.feed(source);
    pipe.close();
    const auto outcome = tool_harness::finish(child);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_TRUE(read_file(dir / "out") == encrypted(source));
}

// Names whose private file's name must be cut: never between the two halves of a character
// beyond the Basic Multilingual Plane, or the file written and the file renamed would differ.
TEST(Windows, NamesOfCharactersBeyondTheBasicPlaneAreCutWhole) {
    const TempDir dir;
    write_file(dir / "source", Bytes{1, 2, 3});
    std::string lock;  // U+1F512, two UTF-16 units
    lock += "\xF0\x9F\x94\x92";
    // 81 units: a cut after 64 would fall inside the 32nd character.
    std::string name = "a";
    for (int i = 0; i < 40; ++i) {
        name += lock;
    }
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "replaced" : "new");
        if (existing) {
            write_file(dir / name, Bytes(30, 4));
        }
        const auto outcome = run(ENCRYPT, {dir / "source", dir / name});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.output, "");
        EXPECT_EQ(read_file(dir / name), encrypted(Bytes{1, 2, 3}));
        EXPECT_EQ(dir.names(), (Names{name, "source"}));
    }
}

// A replaced output keeps its attributes.
TEST(Windows, ReplacedOutputKeepsItsAttributes) {
    const TempDir dir;
    write_file(dir / "source", Bytes{1, 2, 3});
    write_file(dir / "out", Bytes(30, 4));
    const std::wstring out = tool_harness::native_path(dir / "out").wstring();
    ASSERT_TRUE(SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    const auto outcome = run(ENCRYPT, {dir / "source", dir / "out"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir / "out"), encrypted(Bytes{1, 2, 3}));
    EXPECT_NE(GetFileAttributesW(out.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0U);
}

// Ctrl-Break in the middle of a run: the unfinished file goes, the old output stays.
TEST(Windows, CtrlBreakMidRunLeavesTheOldOutput) {
    const TempDir dir;
    const Bytes old_output = random_bytes(5000, 2);
    write_file(dir / "out", old_output);
    PipeSource pipe;
    ASSERT_TRUE(pipe.open());
    tool_harness::Options options;
    options.own_process_group = true;
    auto child = tool_harness::spawn(ENCRYPT, {pipe.name(), dir / "out"}, options);
    pipe.feed(random_bytes(std::size_t{3} << 20, 3));
    for (int attempt = 0; attempt < 10000 && dir.names().size() < 2; ++attempt) {
        Sleep(1);
    }
    ASSERT_EQ(dir.names().size(), 2U) << "no unfinished output appeared";
    const auto process = reinterpret_cast<HANDLE>(child.process);
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetProcessId(process))) {
        const DWORD error = GetLastError();
        pipe.close();
        tool_harness::finish(child);
        GTEST_SKIP() << "no console here to deliver Ctrl-Break to the tool (error " << error
                     << "; Wine without a terminal has none)";
    }
    const bool ended = WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    pipe.close();
    const auto outcome = tool_harness::finish(child);
    ASSERT_TRUE(ended) << "Ctrl-Break did not end the tool";
    EXPECT_EQ(static_cast<DWORD>(outcome.status), static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    EXPECT_EQ(read_file(dir / "out"), old_output);
    EXPECT_EQ(dir.names(), Names{"out"});
}

}  // namespace
