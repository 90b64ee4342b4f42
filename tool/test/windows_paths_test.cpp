// SPDX-License-Identifier: BSD-2-Clause
//
// Output paths as Windows spells them, on the built tools: drive roots, drive-relative names,
// paths past MAX_PATH, and the names that Windows alters or takes for devices.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "expected.hpp"
#include "tool_harness.hpp"
#include "windows_helpers.hpp"

namespace {

namespace fs = std::filesystem;
using expected::ENCRYPT;
using expected::encrypted;
using tool_harness::Bytes;
using tool_harness::read_file;
using tool_harness::run;
using tool_harness::TempDir;
using tool_harness::write_file;
using windows_helpers::MappedDrive;
using windows_helpers::wide;

using Names = std::vector<std::string>;

const Bytes SOURCE = {1, 2, 3, 4, 5};

// Two drives of the test's own, D and E below whatever their letters, each leading to a folder of
// `dir`, and the working folder on D, in its folder `sub`: so that a path that goes astray lands
// where the test sees it.
class Drives : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_.path() / "d" / "sub");
        fs::create_directories(dir_.path() / "e" / "deep");
        d_ = std::make_unique<MappedDrive>(dir_.path() / "d");
        e_ = std::make_unique<MappedDrive>(dir_.path() / "e");
        if (!d_->mapped() || !e_->mapped()) {
            GTEST_SKIP() << (d_->mapped() ? e_->why() : d_->why());
        }
        write_file(dir_ / "source", SOURCE);
        working_ = fs::current_path();
        fs::current_path(wide(d_->root() + "sub"));
    }

    void TearDown() override {
        if (!working_.empty()) {
            fs::current_path(working_);
        }
        e_.reset();
        d_.reset();
        windows_helpers::remove_tree(L"\\\\?\\" + (dir_.path() / "e").wstring());
    }

    // The files in the folder of `dir` that drive D or E leads to (`where` "d" or "e"), and in the
    // folders below it, as paths relative to it.
    Names found(const std::string& where) const {
        return windows_helpers::files_below(L"\\\\?\\" + (dir_.path() / where).wstring());
    }

    TempDir dir_;
    std::unique_ptr<MappedDrive> d_;
    std::unique_ptr<MappedDrive> e_;
    fs::path working_;
};

// `D:\out.bin` is the root's: `D:` alone would be the drive's current folder.
TEST_F(Drives, NewOutputAtADriveRootIsMadeAtThatRoot) {
    for (const std::string& output :
         {d_->root() + "out.bin", d_->drive() + "/slash.bin", e_->root() + "other.bin"}) {
        SCOPED_TRACE(output);
        const auto outcome = run(ENCRYPT, {dir_ / "source", output});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.output, "");
    }
    EXPECT_EQ(found("d"), (Names{"out.bin", "slash.bin"}));
    EXPECT_EQ(found("e"), (Names{"other.bin"}));
    EXPECT_EQ(read_file(dir_ / "d/out.bin"), encrypted(SOURCE));
    EXPECT_EQ(read_file(dir_ / "e/other.bin"), encrypted(SOURCE));
}

// The output at another drive's root is replaced there, never a file of the same name on the
// current drive, which here is the source itself.
TEST_F(Drives, ExistingOutputAtAnotherDrivesRootIsReplacedThere) {
    const Bytes report = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    write_file(dir_ / "d/report.bin", report);
    write_file(dir_ / "e/report.bin", Bytes(100, 0x77));
    const auto outcome = run(ENCRYPT, {d_->root() + "report.bin", e_->root() + "report.bin"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(read_file(dir_ / "e/report.bin"), encrypted(report));
    EXPECT_EQ(read_file(dir_ / "d/report.bin"), report);
    EXPECT_EQ(found("d"), (Names{"report.bin"}));
    EXPECT_EQ(found("e"), (Names{"report.bin"}));
}

// Folder paths past MAX_PATH, typed plainly or in the long form, new and existing outputs.
TEST_F(Drives, OutputsInFoldersPastMaxPathAreWrittenThere) {
    const std::string part(120, 'f');
    const std::string folder = part + "\\" + part + "\\" + std::string(30, 'g');
    ASSERT_GE(e_->root().size() + folder.size(), 264U);
    fs::create_directories(
        wide("\\\\?\\" + tool_harness::utf8_path(dir_.path() / "e") + "\\" + folder));
    const std::string long_dir = tool_harness::utf8_path(dir_.path() / "e") + "\\" + folder;
    write_file("\\\\?\\" + long_dir + "\\old.bin", Bytes(50, 0x33));
    for (const std::string& output :
         {e_->root() + folder + "\\old.bin", e_->root() + folder + "\\new.bin",
          "\\\\?\\" + e_->root() + folder + "\\long-form.bin"}) {
        SCOPED_TRACE(output);
        const auto outcome = run(ENCRYPT, {dir_ / "source", output});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.output, "");
    }
    const std::string in_folder = part + "\\" + part + "\\" + std::string(30, 'g') + "\\";
    EXPECT_EQ(found("e"),
              (Names{in_folder + "long-form.bin", in_folder + "new.bin", in_folder + "old.bin"}));
    EXPECT_EQ(found("d"), Names{});
    for (const char* name : {"\\old.bin", "\\new.bin", "\\long-form.bin"}) {
        EXPECT_EQ(read_file("\\\\?\\" + long_dir + name), encrypted(SOURCE)) << name;
    }
    // Read as a source too, and known for the same file as an output.
    const std::string old_output = e_->root() + folder + "\\old.bin";
    auto outcome = run(ENCRYPT, {old_output, dir_ / "again"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(dir_ / "again"), encrypted(encrypted(SOURCE)));
    outcome = run(ENCRYPT, {old_output, "\\\\?\\" + old_output});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.output, "Source and output are the same file: \\\\?\\" + old_output);
    EXPECT_EQ(read_file("\\\\?\\" + long_dir + "\\old.bin"), encrypted(SOURCE));
}

// `E:name` is a name in drive E's current folder, as Windows keeps it for each drive (the
// environment's `=E:`), or at its root when it has none; never a file called `E:name`.
TEST_F(Drives, DriveRelativeNamesAreInThatDrivesCurrentFolder) {
    const std::wstring current_of_e = wide(e_->drive()).insert(0, L"=");
    ASSERT_TRUE(SetEnvironmentVariableW(current_of_e.c_str(), wide(e_->root() + "deep").c_str()));
    for (const std::string& output :
         {d_->drive() + "here.bin", e_->drive() + "there.bin", e_->drive() + "..\\up.bin"}) {
        SCOPED_TRACE(output);
        const auto outcome = run(ENCRYPT, {dir_ / "source", output});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.output, "");
    }
    SetEnvironmentVariableW(current_of_e.c_str(), nullptr);
    const auto outcome = run(ENCRYPT, {dir_ / "source", e_->drive() + "root.bin"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(found("d"), (Names{"sub\\here.bin"}));
    EXPECT_EQ(found("e"), (Names{"deep\\there.bin", "root.bin", "up.bin"}));
}

// Names that Windows would alter or take for a device are refused, as copy refuses them, rather
// than written to a file or device other than the one typed, or to a file that ordinary tools
// cannot open or delete.
TEST(WindowsNames, NamesWindowsAltersOrReservesAreRefused) {
    const TempDir dir;
    write_file(dir / "source", SOURCE);
    const std::string in_folder = tool_harness::utf8_path(dir.path()) + "\\";
    const Names outputs = {"out.bin.",  "out.bin ", "out.bin. .", "CON",          "con",
                           "PRN",       "AUX",      "NUL.txt",    "nul.tar.gz",   "NUL ",
                           "LPT1",      "COM9",     "com1.log",   "CONOUT$",      "CONIN$",
                           "COM\u00B9", "LPT0.x",   "a:b",        "stream:$DATA", "what?",
                           "star*",     "less<",    "pipe|",      "quote\"",      "tab\tname"};
    for (const std::string& name : outputs) {
        for (const std::string& output : {in_folder + name, "\\\\?\\" + in_folder + name}) {
            SCOPED_TRACE(output);
            const auto outcome = run(ENCRYPT, {dir / "source", output});
            EXPECT_EQ(outcome.status, 2);
            EXPECT_EQ(outcome.output, "Cannot write file: " + output);
        }
    }
    EXPECT_EQ(dir.names(), Names{"source"});
    EXPECT_EQ(read_file(dir / "source"), SOURCE);
}

// NUL, in any folder and in any case, is the null device, as it is to every Windows program; only
// where the system does not take it so (the long form) is it refused.
TEST(WindowsNames, NulIsTheNullDevice) {
    const TempDir dir;
    write_file(dir / "source", SOURCE);
    for (const std::string& output :
         {std::string("NUL"), std::string("nul"), dir / "Nul", std::string("\\\\.\\NUL")}) {
        SCOPED_TRACE(output);
        const auto outcome = run(ENCRYPT, {dir / "source", output});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.output, "");
    }
    const std::string literal = "\\\\?\\" + tool_harness::utf8_path(dir.path()) + "\\NUL";
    const auto outcome = run(ENCRYPT, {dir / "source", literal});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.output, "Cannot write file: " + literal);
    EXPECT_EQ(dir.names(), Names{"source"});
}

}  // namespace
