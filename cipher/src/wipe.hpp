// SPDX-License-Identifier: BSD-2-Clause
//
// Wiping key material and data from memory that is about to be released or reused.
#pragma once

#include <cstddef>
#include <cstring>

namespace ice::detail {

// Makes the stores before it to any memory reachable from `memory` happen, even where the
// memory is released or goes out of scope right afterwards: the empty assembly may read all of
// it, so no compiler may drop or defer those stores (clang 14 at -O2 drops plain stores, and even
// stores through a volatile reference to a non-volatile object, before a release).
inline void keep_stores(const void* memory) {
    __asm__ volatile("" : : "r"(memory) : "memory");
}

// Zeroes `size` bytes at `memory`; the zeros are written whatever the optimiser sees after them.
inline void wipe(void* memory, std::size_t size) {
    std::memset(memory, 0, size);
    keep_stores(memory);
}

// Wipes an object of the caller's when it goes out of scope, however the scope is left.
class WipeOnExit {
  public:
    WipeOnExit(void* memory, std::size_t size) : memory_(memory), size_(size) {}
    ~WipeOnExit() { wipe(memory_, size_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

  private:
    void* memory_;
    std::size_t size_;
};

}  // namespace ice::detail
