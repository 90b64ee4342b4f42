// SPDX-License-Identifier: BSD-2-Clause
//
// Replacement global allocation functions for tests that watch the module's memory: every
// block carries guard bytes on both sides, releases can be recorded, and nothrow allocations
// can be made to fail.
#pragma once

#include <cstddef>
#include <vector>

namespace alloc_hooks {

struct Release {
    std::size_t size;    // bytes the caller asked for
    bool all_zero;       // every byte was zero when the block came back
    bool leading_zero;   // the first 8 bytes were zero
    bool guards_intact;  // nothing wrote just before or after the block
};

// While recording, every release is appended to releases().
void start_recording();
void stop_recording();
std::vector<Release> releases();

// The next `count` nothrow allocations succeed, the one after fails, then all succeed again.
void fail_nothrow_after(int count);

// Nothrow allocations made and blocks released since the process started.
std::size_t nothrow_allocations();
std::size_t total_releases();

}  // namespace alloc_hooks
