// SPDX-License-Identifier: BSD-2-Clause
//
// Interruptions on POSIX systems: signals, handled only on the thread that writes the output.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "interrupt.hpp"
#include "posix.hpp"

namespace zqr::os {
namespace {

// Every signal whose default action ends the process and that a user, a terminal, a parent or the
// system sends on its own; the real-time signals are added at run time. SIGXFSZ is ignored
// instead, so that a write past a file-size limit fails. Faults (SIGSEGV and the like) keep their
// defaults.
constexpr int TERMINATING[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,
    SIGUSR2,   SIGXCPU, SIGVTALRM, SIGPROF, SIGABRT, SIGTRAP, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

const sigset_t& terminating_signals() {
    static const sigset_t set = [] {
        sigset_t all;
        sigemptyset(&all);
        for (const int number : TERMINATING) {
            sigaddset(&all, number);
        }
#ifdef SIGRTMIN
        for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
            sigaddset(&all, number);
        }
#endif
        return all;
    }();
    return set;
}

// What an interruption undoes. The handler runs only on the thread that writes the output, since
// every other thread starts with these signals blocked, and that thread changes the record only
// with them blocked: the handler always sees it whole.
enum class Undo : int { nothing, remove, empty };
std::atomic<Undo> undo{Undo::nothing};
std::atomic<int> undo_fd{-1};  // the folder to remove from, or the file to empty
char undo_name[NAME_MAX + 1];
std::atomic<bool> run_succeeded{false};
static_assert(std::atomic<Undo>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

// Async-signal-safe.
void undo_what_is_armed() {
    switch (undo.load()) {
        case Undo::nothing:
            break;
        case Undo::remove:
            unlinkat(undo_fd.load(), undo_name, 0);
            break;
        case Undo::empty: {
            [[maybe_unused]] const int emptied = ftruncate(undo_fd.load(), 0);
            break;
        }
    }
    undo.store(Undo::nothing);
}

extern "C" void on_terminating_signal(int number) {
    if (run_succeeded.load()) {
        return;  // the output is complete and in place: the run's own status stands
    }
    undo_what_is_armed();
    // Ends the process by the same signal once the handler returns and unblocks it.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(number, &default_action, nullptr);
    raise(number);
}

thread_local int held_depth = 0;
thread_local sigset_t held_saved;

}  // namespace

void prepare_process() {
    signal(SIGXFSZ, SIG_IGN);
    const sigset_t& all = terminating_signals();
    for (int number = 1; number < NSIG; ++number) {
        if (sigismember(&all, number) != 1) {
            continue;
        }
        struct sigaction current {};
        if (sigaction(number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;  // started immune (nohup, a background job): stay so
        }
        struct sigaction action {};
        action.sa_handler = on_terminating_signal;
        action.sa_flags = SA_RESTART;
        action.sa_mask = all;
        sigaction(number, &action, nullptr);
    }
}

void clean_up_now() {
    const InterruptionsHeld held;
    if (!run_succeeded.load()) {
        undo_what_is_armed();
    }
}

InterruptionsHeld::InterruptionsHeld() {
    if (held_depth++ == 0) {
        pthread_sigmask(SIG_BLOCK, &terminating_signals(), &held_saved);
    }
}

InterruptionsHeld::~InterruptionsHeld() {
    if (--held_depth == 0) {
        pthread_sigmask(SIG_SETMASK, &held_saved, nullptr);
    }
}

void Cleanup::remove(const File& folder, const NativeString& name) {
    const InterruptionsHeld held;
    if (name.size() >= sizeof undo_name) {
        undo.store(Undo::nothing);
        return;
    }
    std::memcpy(undo_name, name.c_str(), name.size() + 1);
    undo_fd.store(fd_of(folder));
    undo.store(Undo::remove);
}

void Cleanup::empty(const File& file) {
    const InterruptionsHeld held;
    undo_fd.store(fd_of(file));
    undo.store(Undo::empty);
}

void Cleanup::disarm() {
    const InterruptionsHeld held;
    undo.store(Undo::nothing);
}

void Cleanup::succeeded() {
    run_succeeded.store(true);
}

}  // namespace zqr::os
