// SPDX-License-Identifier: BSD-2-Clause
//
// How a run meets each way ReplaceFileW can fail. Its failures cannot be had on demand from the
// system, so this test runs the tool's own run() in its process, with ReplaceFileW in the
// process's import table replaced by a stand-in that fails as the documentation says each failure
// leaves the files, and otherwise calls the real one.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "expected.hpp"
#include "run.hpp"
#include "tool_harness.hpp"
#include "windows_helpers.hpp"

namespace {

namespace fs = std::filesystem;
using expected::encrypted;
using expected::random_bytes;
using tool_harness::Bytes;
using tool_harness::read_file;
using tool_harness::TempDir;
using tool_harness::write_file;
using windows_helpers::file_identity;
using windows_helpers::wide;

using Names = std::vector<std::string>;
using ReplaceFunction = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID);

// The import table's entry for `function`, from whichever library it comes.
void** import_entry(const char* function) {
    auto* base = reinterpret_cast<std::uint8_t*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
        auto* entries = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++entries) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* named =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(named->Name), function) == 0) {
                return reinterpret_cast<void**>(&entries->u1.Function);
            }
        }
    }
    return nullptr;
}

// What the stand-in does.
enum class Failure {
    unable_to_move_replacement,    // 1176: the old file deleted, the new one keeps its name
    unable_to_move_replacement_2,  // 1177: the old file renamed, the new one keeps its name
    name_taken_after_removal,      // 1176, and a folder takes the name before the tool can
    unable_to_remove_replaced,     // 1175, each time: both files keep their names
    invalid_parameter,             // any other error: both files keep their names
    sharing_violation_twice,       // a scanner holds a file for two tries, then lets go
};

Failure failure = Failure::invalid_parameter;
int calls = 0;
ReplaceFunction real_replace = nullptr;
std::wstring moved_away;  // where 1177 puts the old file

BOOL WINAPI failing_replace(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                            LPVOID exclude, LPVOID reserved) {
    ++calls;
    DWORD error = ERROR_INVALID_PARAMETER;
    switch (failure) {
        case Failure::unable_to_move_replacement:
            DeleteFileW(replaced);
            error = ERROR_UNABLE_TO_MOVE_REPLACEMENT;
            break;
        case Failure::unable_to_move_replacement_2:
            MoveFileExW(replaced, moved_away.c_str(), 0);
            error = ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
            break;
        case Failure::name_taken_after_removal:
            DeleteFileW(replaced);
            CreateDirectoryW(replaced, nullptr);
            error = ERROR_UNABLE_TO_MOVE_REPLACEMENT;
            break;
        case Failure::unable_to_remove_replaced:
            error = ERROR_UNABLE_TO_REMOVE_REPLACED;
            break;
        case Failure::invalid_parameter:
            break;
        case Failure::sharing_violation_twice:
            if (calls > 2) {
                return real_replace(replaced, replacement, backup, flags, exclude, reserved);
            }
            error = ERROR_SHARING_VIOLATION;
            break;
    }
    SetLastError(error);
    return FALSE;
}

class ReplaceFailures : public ::testing::Test {
  protected:
    void SetUp() override {
        entry_ = import_entry("ReplaceFileW");
        ASSERT_NE(entry_, nullptr) << "ReplaceFileW is not imported";
        real_replace = reinterpret_cast<ReplaceFunction>(*entry_);
        patch(reinterpret_cast<void*>(&failing_replace));
        calls = 0;
        write_file(dir_ / "source", source_);
        write_file(dir_ / "out", old_);
        moved_away = wide(dir_ / "moved-away");
    }

    void TearDown() override {
        if (entry_ != nullptr) {
            patch(reinterpret_cast<void*>(real_replace));
        }
    }

    void patch(void* function) {
        DWORD protection = 0;
        VirtualProtect(entry_, sizeof(void*), PAGE_READWRITE, &protection);
        *entry_ = function;
        VirtualProtect(entry_, sizeof(void*), protection, &protection);
    }

    // Runs ZQR_encrypt source out in this process; its status and what it printed.
    std::pair<int, std::string> encrypt() {
        const std::string source = dir_ / "source";
        const std::string out = dir_ / "out";
        const char* const argv[] = {"ZQR_encrypt", source.c_str(), out.c_str()};
        const std::wstring printed = wide(dir_ / "printed");
        const HANDLE capture = CreateFileW(printed.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                           nullptr, CREATE_ALWAYS, 0, nullptr);
        const HANDLE standard_output = GetStdHandle(STD_OUTPUT_HANDLE);
        SetStdHandle(STD_OUTPUT_HANDLE, capture);
        const int status = zqr::run(3, argv, zqr::Direction::encrypt, "usage");
        SetStdHandle(STD_OUTPUT_HANDLE, standard_output);
        std::string text(4096, '\0');
        DWORD got = 0;
        SetFilePointer(capture, 0, nullptr, FILE_BEGIN);
        ReadFile(capture, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
        text.resize(got);
        CloseHandle(capture);
        DeleteFileW(printed.c_str());
        return {status, text};
    }

    Names names_besides_source() const {
        Names names = dir_.names();
        std::erase(names, "source");
        return names;
    }

    TempDir dir_;
    const Bytes source_ = random_bytes(3000, 7);
    const Bytes old_ = random_bytes(900, 8);
    void** entry_ = nullptr;
};

// The old file is gone: the result takes the free name.
TEST_F(ReplaceFailures, OldFileDeletedTheResultTakesTheName) {
    failure = Failure::unable_to_move_replacement;
    EXPECT_EQ(encrypt(), std::make_pair(0, std::string()));
    EXPECT_TRUE(read_file(dir_ / "out") == encrypted(source_));
    EXPECT_EQ(names_besides_source(), Names{"out"});
}

// The old file is under another name: the result takes the free name; the old file stays where
// the system put it.
TEST_F(ReplaceFailures, OldFileRenamedTheResultTakesTheName) {
    failure = Failure::unable_to_move_replacement_2;
    EXPECT_EQ(encrypt(), std::make_pair(0, std::string()));
    EXPECT_TRUE(read_file(dir_ / "out") == encrypted(source_));
    EXPECT_EQ(read_file(dir_ / "moved-away"), old_);
    EXPECT_EQ(names_besides_source(), (Names{"moved-away", "out"}));
}

// The old file is gone and the name cannot be had: the result is all there is, and is kept,
// complete, under its private name.
TEST_F(ReplaceFailures, OldFileGoneAndNameTakenTheResultIsKept) {
    failure = Failure::name_taken_after_removal;
    EXPECT_EQ(encrypt(), std::make_pair(2, "Cannot write file: " + dir_ / "out"));
    const Names names = names_besides_source();
    ASSERT_EQ(names.size(), 2U);
    EXPECT_EQ(names[1], "out");
    EXPECT_TRUE(names[0].starts_with(".out.") && names[0].ends_with(".zqr-partial")) << names[0];
    EXPECT_TRUE(read_file(dir_ / names[0]) == encrypted(source_));
}

// The old file could not be removed, however long the tool waits: both keep their names, and the
// result is written into the old file in place.
TEST_F(ReplaceFailures, OldFileNotRemovedIsWrittenInPlace) {
    failure = Failure::unable_to_remove_replaced;
    const auto before = file_identity(wide(dir_ / "out"));
    EXPECT_EQ(encrypt(), std::make_pair(0, std::string()));
    EXPECT_GT(calls, 1);
    EXPECT_TRUE(read_file(dir_ / "out") == encrypted(source_));
    EXPECT_EQ(file_identity(wide(dir_ / "out")), before);
    EXPECT_EQ(names_besides_source(), Names{"out"});
}

// Any other failure leaves both files as they were: the run fails and the old output stays.
TEST_F(ReplaceFailures, OtherFailuresLeaveTheOldOutput) {
    failure = Failure::invalid_parameter;
    EXPECT_EQ(encrypt(), std::make_pair(2, "Cannot write file: " + dir_ / "out"));
    EXPECT_EQ(read_file(dir_ / "out"), old_);
    EXPECT_EQ(names_besides_source(), Names{"out"});
}

// A file held for a moment: the replacement is tried again and happens whole.
TEST_F(ReplaceFailures, SharingViolationForAMomentIsWaitedOut) {
    failure = Failure::sharing_violation_twice;
    const auto before = file_identity(wide(dir_ / "out"));
    EXPECT_EQ(encrypt(), std::make_pair(0, std::string()));
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(read_file(dir_ / "out") == encrypted(source_));
    EXPECT_NE(file_identity(wide(dir_ / "out")), before);
    EXPECT_EQ(names_besides_source(), Names{"out"});
}

}  // namespace
