// SPDX-License-Identifier: BSD-2-Clause
//
// The bulk ECB paths and the choice among them. Unprompted, a processor takes the fastest path it
// supports that reads no table at an address that depends on the data or the key; the ICE_SIMD
// environment variable may name another that it supports, which lets tests and benchmarks drive
// every path on one machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ice/ice.hpp"

namespace ice::detail {

// The portable loop and the gather paths read S-box tables at addresses that depend on the data;
// the tower and GFNI paths compute the S-boxes and read nothing so.
enum class SimdPath {
    portable,
    avx2,
    avx512,
    avx2_tower,
    avx512_tower,
    avx2_gfni,
    avx512_gfni,
    neon_tower,
    wasm_tower,
};

constexpr std::array<SimdPath, 9> ALL_PATHS = {
    SimdPath::portable,    SimdPath::avx2,         SimdPath::avx512,
    SimdPath::avx2_tower,  SimdPath::avx512_tower, SimdPath::avx2_gfni,
    SimdPath::avx512_gfni, SimdPath::neon_tower,   SimdPath::wasm_tower,
};

// The spelling ICE_SIMD uses for the path.
const char* path_name(SimdPath path);

// Whether this processor and operating system run the path; the portable loop runs everywhere.
// The processor's features are read once per process.
bool path_supported(SimdPath path);

// Blocks that one step of the path processes together.
std::size_t blocks_per_step(SimdPath path);

// Whether the path reads no memory at an address that depends on the data or the key, in every
// call: the blocks of a call short of a whole step go through one step of the same path, in
// scratch memory that is wiped afterwards.
bool path_is_table_free(SimdPath path);

// Indexed by SimdPath.
using SupportedPaths = std::array<bool, ALL_PATHS.size()>;

// The path `setting` names if it is supported, else the first supported path of the default
// order: the table-free paths, fastest first, then the portable loop. A null, empty or unknown
// setting names none.
SimdPath choose_path(const char* setting, const SupportedPaths& supported);

// choose_path for ICE_SIMD and this machine, decided at the first call and kept for the process.
SimdPath active_path();

// ECB over `count` blocks on the given path, which must be supported.
void encrypt_blocks_on(SimdPath path, const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                       std::size_t count);
void decrypt_blocks_on(SimdPath path, const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                       std::size_t count);

}  // namespace ice::detail
