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
HANDLE writer = nullptr;     // the thread that writes it
DWORD writer_id = 0;
bool run_succeeded = false;

// Stops the thread that writes the output, so that none of its writes lands after the output is
// emptied (it would leave a hole of zeros and a piece of the result): a write under way finishes
// first. Nothing on the writer's own thread, which is not writing while it runs this.
void stop_writer() {
    if (writer == nullptr || GetCurrentThreadId() == writer_id ||
        SuspendThread(writer) == static_cast<DWORD>(-1)) {
        return;
    }
    // SuspendThread only asks; reading the thread's registers waits until it has stopped.
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(writer, &context);
}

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
            stop_writer();
            empty_file(undo_file);
            break;
    }
    undo = Undo::nothing;
}

// Runs when Ctrl-C or Ctrl-Break is pressed or the console is closed. Once the run has succeeded
// the event is ignored. Otherwise the undo is done and the process ends at once, with the status
// that Windows' own handler gives (Wine's gives it to Ctrl-C alone), before the thread that writes
// can do anything more.
BOOL WINAPI on_console_event(DWORD /*event*/) {
    const std::lock_guard lock(undo_lock);
    if (run_succeeded) {
        return TRUE;
    }
    undo_what_is_armed();
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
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
    if (writer == nullptr &&
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &writer,
                        THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, 0)) {
        writer_id = GetCurrentThreadId();
    }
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
