// SPDX-License-Identifier: BSD-2-Clause
//
// Interruptions: the signals (POSIX) and console events (Windows) that would end the process, the
// one clean-up they run first, and the stretches of code they wait for.
#pragma once

#include "files.hpp"

namespace zqr::os {

// Sets up a tool's process before any file is touched: a write past a file-size limit fails
// instead of ending the process, and every signal that would end it (or a console's Ctrl-C,
// Ctrl-Break or close) first runs the clean-up that Cleanup arms, then ends the process as the
// signal would have, unless the run has already succeeded. Called by the command-line entry only.
void prepare_process();

// Runs at once the clean-up that Cleanup armed, unless the run has succeeded, for a process that
// must end now (memory ran out).
void clean_up_now();

// While one of these lives, no clean-up runs on an interruption: a signal waits (POSIX), a
// console event's handler waits (Windows). Threads started meanwhile never take a signal. They
// nest; only the thread that writes the output makes them.
class InterruptionsHeld {
  public:
    InterruptionsHeld();
    InterruptionsHeld(const InterruptionsHeld&) = delete;
    InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;
    ~InterruptionsHeld();
};

// What an interruption undoes before the process ends: at most one thing at a time, armed and
// changed only with interruptions held, by the one thread that writes the output.
class Cleanup {
  public:
    Cleanup() = default;
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;
    ~Cleanup() { disarm(); }

    // An interruption removes `name` from `folder`, which stays open meanwhile.
    void remove(const File& folder, const NativeString& name);
    // An interruption cuts `file`, which stays open meanwhile, to nothing.
    void empty(const File& file);
    // An interruption undoes nothing.
    void disarm();
    // The run has succeeded: an interruption from now on is ignored, and the process ends with
    // the run's own status.
    void succeeded();
};

}  // namespace zqr::os
