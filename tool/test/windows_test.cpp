// SPDX-License-Identifier: BSD-2-Clause
//
// The tools on Windows: what only Windows has, on the built binaries.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "expected.hpp"
#include "tool_harness.hpp"
#include "windows_helpers.hpp"

namespace {

namespace fs = std::filesystem;
using expected::ENCRYPT;
using expected::encrypted;
using expected::random_bytes;
using tool_harness::Bytes;
using tool_harness::read_file;
using tool_harness::run;
using tool_harness::TempDir;
using tool_harness::write_file;
using windows_helpers::file_identity;
using windows_helpers::HeldFile;
using windows_helpers::PipeSink;
using windows_helpers::PipeSource;
using windows_helpers::wide;

using Names = std::vector<std::string>;

TEST(Windows, NamedPipeSourceIsReadToItsEnd) {
    const TempDir dir;
    PipeSource pipe;
    ASSERT_TRUE(pipe.open());
    const Bytes source = random_bytes((std::size_t{3} << 20) + 5, 21);
    auto child = tool_harness::spawn(ENCRYPT, {pipe.name(), dir / "out"});
    EXPECT_TRUE(pipe.feed(source));
    pipe.close();
    const auto outcome = tool_harness::finish(child);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_TRUE(read_file(dir / "out") == encrypted(source));
}

// A named pipe as the output, of one instance as most programs make them: the tool opens it once,
// by its path (it is in no folder), and writes the result into it as it comes.
TEST(Windows, NamedPipeOutputGetsTheResult) {
    const TempDir dir;
    const Bytes source = random_bytes((std::size_t{1} << 20) + 3, 22);
    write_file(dir / "source", source);
    PipeSink pipe;
    ASSERT_TRUE(pipe.open());
    auto child = tool_harness::spawn(ENCRYPT, {dir / "source", pipe.name()});
    const Bytes received = pipe.collect();
    const auto outcome = tool_harness::finish(child);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_TRUE(received == encrypted(source)) << received.size() << " bytes received";
    EXPECT_EQ(dir.names(), Names{"source"});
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

// Names are any sequence of UTF-16 units. One with an unpaired surrogate, which UTF-8 cannot hold,
// reaches the run as it was given: a missing one is printed exactly (in WTF-8, UTF-8's
// generalisation, on a pipe) ...
TEST(Windows, NamesWithUnpairedSurrogatesArePrintedExactly) {
    const TempDir dir;
    const std::wstring folder = dir.path().wstring() + L"\\";
    const auto outcome = tool_harness::finish(tool_harness::spawn_wide(
        wide(ENCRYPT), {folder + L"missing-\xDBFF", folder + L"out-\xDC00"}));
    EXPECT_EQ(outcome.status, expected::NOT_FOUND_STATUS);
    EXPECT_EQ(outcome.output,
              "File not found: " + tool_harness::utf8_path(dir.path()) + "\\missing-\xED\xAF\xBF");
    EXPECT_EQ(dir.names(), Names{});
}

// ... and files so named are read, written and replaced.
TEST(Windows, NamesWithUnpairedSurrogatesAreReadAndWritten) {
    const TempDir dir;
    const std::wstring folder = dir.path().wstring() + L"\\";
    const std::wstring source = folder + L"source-\xD800";
    const std::wstring output = folder + L"out-\xDC00.bin";
    write_file(tool_harness::utf8_path(dir.path() / "plain"), Bytes{1, 2, 3});
    if (!CopyFileW((folder + L"plain").c_str(), source.c_str(), TRUE)) {
        GTEST_SKIP() << "the file system takes no name with an unpaired surrogate (error "
                     << GetLastError() << "; Wine keeps names in UTF-8)";
    }
    for (int round = 0; round < 2; ++round) {  // a new output, then a replaced one
        const auto outcome =
            tool_harness::finish(tool_harness::spawn_wide(wide(ENCRYPT), {source, output}));
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.output, "");
        const HANDLE file = CreateFileW(output.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        Bytes content(64);
        DWORD got = 0;
        ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &got, nullptr);
        CloseHandle(file);
        content.resize(got);
        EXPECT_EQ(content, encrypted(Bytes{1, 2, 3}));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

// An output that another program holds without sharing deletion (a virus scanner, an indexer)
// cannot be replaced while it is held: the tool tries again for a moment, then writes it in
// place, and leaves nothing beside it (Wine's ReplaceFileW would leave its rfXXXX.tmp).
TEST(Windows, HeldOutputIsWrittenInPlaceLeavingNothingBeside) {
    const TempDir dir;
    const Bytes source = random_bytes(70000, 4);
    write_file(dir / "source", source);
    write_file(dir / "out", Bytes(5000, 0x44));
    const auto before = file_identity(wide(dir / "out"));
    HeldFile scanner(wide(dir / "out"), FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(scanner.held());
    const auto outcome = run(ENCRYPT, {dir / "source", dir / "out"});
    scanner.release();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_TRUE(read_file(dir / "out") == encrypted(source));
    EXPECT_EQ(file_identity(wide(dir / "out")), before);
    EXPECT_EQ(dir.names(), (Names{"out", "source"}));
}

// Held only for a moment, as a scanner holds a file, the output is still replaced whole by the
// new file: the tool waits rather than falling back to writing in place.
TEST(Windows, OutputHeldForAMomentIsStillReplacedWhole) {
    const TempDir dir;
    write_file(dir / "out", Bytes(5000, 0x44));
    const auto before = file_identity(wide(dir / "out"));
    HeldFile scanner(wide(dir / "out"), FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(scanner.held());
    PipeSource pipe;
    ASSERT_TRUE(pipe.open());
    const Bytes source = random_bytes(100000, 5);
    auto child = tool_harness::spawn(ENCRYPT, {pipe.name(), dir / "out"});
    ASSERT_TRUE(pipe.feed(source));
    pipe.close();  // the tool finishes from here, and finds the output held
    Sleep(300);
    scanner.release();
    const auto outcome = tool_harness::finish(child);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_TRUE(read_file(dir / "out") == encrypted(source));
    EXPECT_NE(file_identity(wide(dir / "out")), before);
    EXPECT_EQ(dir.names(), Names{"out"});
}

}  // namespace
