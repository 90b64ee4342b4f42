// The bulk ECB paths and the choice among them. The widest path the processor supports runs
// unless the ICE_SIMD environment variable caps it, which lets tests and benchmarks drive every
// path on one machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ice/ice.hpp"

namespace ice::detail {

// Narrowest first; each path hands the blocks left over after its last whole step to the
// narrower ones.
enum class SimdPath { portable, avx2, avx512 };

constexpr std::array<SimdPath, 3> ALL_PATHS = {SimdPath::portable, SimdPath::avx2,
                                               SimdPath::avx512};

// The spelling ICE_SIMD uses for the path.
const char* path_name(SimdPath path);

// Whether this processor and operating system run the path; the portable loop runs everywhere.
bool path_supported(SimdPath path);

// Blocks that one step of the path processes together.
std::size_t blocks_per_step(SimdPath path);

// Indexed by SimdPath.
using SupportedPaths = std::array<bool, ALL_PATHS.size()>;

// The widest supported path no wider than the one `setting` names. A null, empty or unknown
// setting caps nothing.
SimdPath choose_path(const char* setting, const SupportedPaths& supported);

// choose_path for ICE_SIMD and this machine, decided at the first call and kept for the process.
SimdPath active_path();

// ECB over `count` blocks on the given path, which must be supported.
void encrypt_blocks_on(SimdPath path, const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                       std::size_t count);
void decrypt_blocks_on(SimdPath path, const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                       std::size_t count);

}  // namespace ice::detail
