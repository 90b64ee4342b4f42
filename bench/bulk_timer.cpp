// SPDX-License-Identifier: BSD-2-Clause
//
// The C++ side of python_speed.py, loaded with ctypes: the bulk call timed over buffers that
// Python owns, so that both sides run over the very same memory.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "ice/ice.hpp"

// Seconds that `repeats` bulk encryptions of `bytes` (a multiple of 8) from `in` into `out` take,
// under a key of `level` scheduled from `key_bytes` beforehand; a negative number when the key
// cannot be made or the lengths are refused.
extern "C" __attribute__((visibility("default"))) double ice_bench_encrypt_seconds(
    const std::uint8_t* key_bytes, std::size_t key_length, std::int32_t level,
    const std::uint8_t* in, std::uint8_t* out, std::size_t bytes, std::size_t repeats) {
    ice::Key key(level);
    if (!key || !key.set({key_bytes, key_length}) || bytes % ice::Key::block_size() != 0) {
        return -1.0;
    }
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < repeats; ++i) {
        ice::encrypt_blocks(key.get(), in, out, bytes / ice::Key::block_size());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
