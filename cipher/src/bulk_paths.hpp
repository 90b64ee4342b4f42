// SPDX-License-Identifier: BSD-2-Clause
//
// The bulk ECB paths and the choice among them. The fastest path the processor supports runs
// unless the ICE_SIMD environment variable names another that it supports, which lets tests and
// benchmarks drive every path on one machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ice/ice.hpp"

namespace ice::detail {

// Slowest first, as measured. A path hands the blocks left over after its last whole step to
// the gather paths and the portable loop; the GFNI paths need a whole step of their own.
enum class SimdPath { portable, avx2, avx512, avx2_gfni, avx512_gfni };

constexpr std::array<SimdPath, 5> ALL_PATHS = {SimdPath::portable, SimdPath::avx2, SimdPath::avx512,
                                               SimdPath::avx2_gfni, SimdPath::avx512_gfni};

// The spelling ICE_SIMD uses for the path.
const char* path_name(SimdPath path);

// Whether this processor and operating system run the path; the portable loop runs everywhere.
// The processor's features are read once per process.
bool path_supported(SimdPath path);

// Blocks that one step of the path processes together.
std::size_t blocks_per_step(SimdPath path);

// Indexed by SimdPath.
using SupportedPaths = std::array<bool, ALL_PATHS.size()>;

// The path `setting` names if it is supported, else the fastest supported path. A null, empty or
// unknown setting names none.
SimdPath choose_path(const char* setting, const SupportedPaths& supported);

// choose_path for ICE_SIMD and this machine, decided at the first call and kept for the process.
SimdPath active_path();

// ECB over `count` blocks on the given path, which must be supported.
void encrypt_blocks_on(SimdPath path, const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                       std::size_t count);
void decrypt_blocks_on(SimdPath path, const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                       std::size_t count);

}  // namespace ice::detail
