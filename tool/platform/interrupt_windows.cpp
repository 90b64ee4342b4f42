// SPDX-License-Identifier: BSD-2-Clause
//
// Interruptions on Windows: Ctrl-C, Ctrl-Break and closing the console, whose handler runs on a
// thread of its own.
#include <mutex>
#include <string>
#include <utility>

#include "interrupt.hpp"
#include "windows.hpp"

namespace zqr::os {
namespace {

// What a console event undoes. The event's handler runs on a thread of its own, so the record is
// read and changed only under this lock, which InterruptionsHeld takes too.
std::recursive_mutex undo_lock;
enum class Undo { nothing, remove, empty };
Undo undo = Undo::nothing;
std::wstring undo_path;      // the file to remove
HANDLE undo_file = nullptr;  // the file to empty
bool run_succeeded = false;

// Under undo_lock.
void undo_what_is_armed() {
    switch (undo) {
        case Undo::nothing:
            break;
        case Undo::remove:
            // The file is open with delete sharing, so it goes as soon as the process ends.
            DeleteFileW(undo_path.c_str());
            break;
        case Undo::empty:
            empty_file(undo_file);
            break;
    }
    undo = Undo::nothing;
}

// Runs when Ctrl-C or Ctrl-Break is pressed or the console is closed. Returning FALSE lets the
// default handler end the process; TRUE keeps it, once the run has succeeded.
BOOL WINAPI on_console_event(DWORD /*event*/) {
    const std::lock_guard lock(undo_lock);
    if (run_succeeded) {
        return TRUE;
    }
    undo_what_is_armed();
    return FALSE;
}

}  // namespace

void clean_up_now() {
    const std::lock_guard lock(undo_lock);
    if (!run_succeeded) {
        undo_what_is_armed();
    }
}

void prepare_process() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptionsHeld::InterruptionsHeld() {
    undo_lock.lock();
}

InterruptionsHeld::~InterruptionsHeld() {
    undo_lock.unlock();
}

void Cleanup::remove(const File& folder, const NativeString& name) {
    std::wstring path = path_in(folder, name);
    const std::lock_guard lock(undo_lock);
    undo_path = std::move(path);
    undo = Undo::remove;
}

void Cleanup::empty(const File& file) {
    const std::lock_guard lock(undo_lock);
    undo_file = handle_of(file);
    undo = Undo::empty;
}

void Cleanup::disarm() {
    const std::lock_guard lock(undo_lock);
    undo = Undo::nothing;
}

void Cleanup::succeeded() {
    const std::lock_guard lock(undo_lock);
    run_succeeded = true;
}

}  // namespace zqr::os
