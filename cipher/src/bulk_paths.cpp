// SPDX-License-Identifier: BSD-2-Clause

#include "bulk_paths.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bulk_avx2.hpp"
#include "bulk_avx2_gfni.hpp"
#include "bulk_avx2_tower.hpp"
#include "bulk_avx512.hpp"
#include "bulk_avx512_gfni.hpp"
#include "bulk_avx512_tower.hpp"
#include "bulk_neon_tower.hpp"
#include "bulk_wasm_tower.hpp"
#include "rounds.hpp"
#include "wipe.hpp"

#if defined(ICE_X86_PATHS)
#include "x86_features.hpp"
#endif

namespace ice::detail {
namespace {

// Processes the largest number of whole steps not above `count` and returns the blocks done.
using StepFunction = std::size_t (*)(const IceKey*, const std::uint8_t*, std::uint8_t*,
                                     std::size_t);

struct BulkPath {
    const char* name;      // as ICE_SIMD spells it
    std::size_t step;      // blocks per step
    bool (*supported)();   // null where the build has no such path
    StepFunction encrypt;  // null where the build has no such path
    StepFunction decrypt;
    bool table_free;  // computes the S-boxes; takes its own tails through scratch
};

template <Direction direction>
std::size_t crypt_portable(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                           std::size_t count) {
    crypt_blocks_portable<direction>(key, in, out, count);
    return count;
}

bool everywhere() {
    return true;
}

#if defined(ICE_X86_PATHS)
const x86::Features& features() {
    static const x86::Features read = x86::read_features();
    return read;
}
bool has_avx2() {
    return x86::has_avx2(features());
}
bool has_avx512() {
    return x86::has_avx512_bw(features());
}
bool has_avx2_gfni() {
    return x86::has_avx2_gfni(features());
}
bool has_avx512_gfni() {
    return x86::has_avx512_gfni(features());
}
#define ICE_ON_X86(x) x
#else
#define ICE_ON_X86(x) nullptr
#endif

// Advanced SIMD is part of every 64-bit ARM processor that Linux and Windows run on.
#if defined(ICE_NEON_PATHS)
#define ICE_ON_NEON(x) x
#else
#define ICE_ON_NEON(x) nullptr
#endif

// Every engine that runs WebAssembly SIMD runs all of it.
#if defined(ICE_WASM_PATHS)
#define ICE_ON_WASM(x) x
#else
#define ICE_ON_WASM(x) nullptr
#endif

// Indexed by SimdPath.
constexpr BulkPath PATHS[] = {
    {"portable", BULK_LANES, everywhere, crypt_portable<Direction::encrypt>,
     crypt_portable<Direction::decrypt>, false},
    {"avx2", AVX2_BLOCKS_PER_STEP, ICE_ON_X86(has_avx2), ICE_ON_X86(encrypt_blocks_avx2),
     ICE_ON_X86(decrypt_blocks_avx2), false},
    {"avx512", AVX512_BLOCKS_PER_STEP, ICE_ON_X86(has_avx512), ICE_ON_X86(encrypt_blocks_avx512),
     ICE_ON_X86(decrypt_blocks_avx512), false},
    {"avx2-tower", AVX2_TOWER_BLOCKS_PER_STEP, ICE_ON_X86(has_avx2),
     ICE_ON_X86(encrypt_blocks_avx2_tower), ICE_ON_X86(decrypt_blocks_avx2_tower), true},
    {"avx512-tower", AVX512_TOWER_BLOCKS_PER_STEP, ICE_ON_X86(has_avx512),
     ICE_ON_X86(encrypt_blocks_avx512_tower), ICE_ON_X86(decrypt_blocks_avx512_tower), true},
    {"avx2-gfni", AVX2_GFNI_BLOCKS_PER_STEP, ICE_ON_X86(has_avx2_gfni),
     ICE_ON_X86(encrypt_blocks_avx2_gfni), ICE_ON_X86(decrypt_blocks_avx2_gfni), true},
    {"avx512-gfni", AVX512_GFNI_BLOCKS_PER_STEP, ICE_ON_X86(has_avx512_gfni),
     ICE_ON_X86(encrypt_blocks_avx512_gfni), ICE_ON_X86(decrypt_blocks_avx512_gfni), true},
    {"neon-tower", NEON_TOWER_BLOCKS_PER_STEP, ICE_ON_NEON(everywhere),
     ICE_ON_NEON(encrypt_blocks_neon_tower), ICE_ON_NEON(decrypt_blocks_neon_tower), true},
    {"wasm-tower", WASM_TOWER_BLOCKS_PER_STEP, ICE_ON_WASM(everywhere),
     ICE_ON_WASM(encrypt_blocks_wasm_tower), ICE_ON_WASM(decrypt_blocks_wasm_tower), true},
};
static_assert(std::size(PATHS) == ALL_PATHS.size());

// What a processor takes unprompted: the first of these it supports. The table-free paths come
// first, GFNI before tower and wide before narrow, as measured (a processor with AVX-512 and GFNI
// takes avx512-gfni, so avx2-gfni and avx512-tower never compete). The gather paths come never:
// constant time wins the default. On 64-bit ARM the portable loop stays the default: neon-tower
// runs two thirds as many vector instructions per block as the loop runs integer instructions,
// but ARM processors have fewer vector pipes than integer ones, and the small in-order ones run
// 128-bit vector instructions at half rate (docs/speed.md). In WebAssembly too: wasm-tower runs
// at half the portable loop's speed in V8 (docs/browser.md).
constexpr SimdPath DEFAULT_ORDER[] = {
    SimdPath::avx512_gfni, SimdPath::avx2_gfni, SimdPath::avx512_tower,
    SimdPath::avx2_tower,  SimdPath::portable,
};

constexpr std::size_t index_of(SimdPath path) {
    return static_cast<std::size_t>(path);
}

constexpr const BulkPath& entry(SimdPath path) {
    return PATHS[index_of(path)];
}

// The largest step of a table-free path: the scratch of a tail holds one.
constexpr std::size_t MAX_TABLE_FREE_STEP = 128;
static_assert(std::all_of(std::begin(PATHS), std::end(PATHS), [](const BulkPath& path) {
    return !path.table_free || path.step <= MAX_TABLE_FREE_STEP;
}));

SupportedPaths detect_paths() {
    SupportedPaths supported{};
    for (const SimdPath path : ALL_PATHS) {
        const BulkPath& p = entry(path);
        supported[index_of(path)] = p.supported != nullptr && p.supported();
    }
    return supported;
}

// The one record of what this machine runs.
const SupportedPaths& supported_paths() {
    static const SupportedPaths supported = detect_paths();
    return supported;
}

// The blocks of a call short of a whole step, through one step of the same path: copied into
// scratch, padded with zeros, processed there, copied out; then the scratch is wiped.
void crypt_tail(StepFunction crypt, std::size_t step, const IceKey* key, const std::uint8_t* in,
                std::uint8_t* out, std::size_t count) {
    alignas(64) std::uint8_t scratch[8 * MAX_TABLE_FREE_STEP];
    const WipeOnExit wipe_scratch(scratch, 8 * step);
    std::memcpy(scratch, in, 8 * count);
    std::memset(scratch + 8 * count, 0, 8 * (step - count));
    crypt(key, scratch, scratch, step);
    std::memcpy(out, scratch, 8 * count);
}

template <Direction direction>
void crypt_blocks_on(SimdPath path, const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                     std::size_t count) {
    const BulkPath& p = entry(path);
    const StepFunction crypt = direction == Direction::encrypt ? p.encrypt : p.decrypt;
    const std::size_t done = crypt(key, in, out, count);
    if (done == count) {
        return;
    }
    if (p.table_free) {
        crypt_tail(crypt, p.step, key, in + 8 * done, out + 8 * done, count - done);
    } else {
        crypt_blocks_portable<direction>(key, in + 8 * done, out + 8 * done, count - done);
    }
}

}  // namespace

const char* path_name(SimdPath path) {
    return entry(path).name;
}

bool path_supported(SimdPath path) {
    return supported_paths()[index_of(path)];
}

std::size_t blocks_per_step(SimdPath path) {
    return entry(path).step;
}

bool path_is_table_free(SimdPath path) {
    return entry(path).table_free;
}

SimdPath choose_path(const char* setting, const SupportedPaths& supported) {
    for (const SimdPath path : ALL_PATHS) {
        if (setting != nullptr && std::strcmp(setting, path_name(path)) == 0 &&
            supported[index_of(path)]) {
            return path;
        }
    }
    for (const SimdPath path : DEFAULT_ORDER) {
        if (supported[index_of(path)]) {
            return path;
        }
    }
    return SimdPath::portable;
}

SimdPath active_path() {
    static const SimdPath path = choose_path(std::getenv("ICE_SIMD"), supported_paths());
    return path;
}

void encrypt_blocks_on(SimdPath path, const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                       std::size_t count) {
    crypt_blocks_on<Direction::encrypt>(path, key, in, out, count);
}

void decrypt_blocks_on(SimdPath path, const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                       std::size_t count) {
    crypt_blocks_on<Direction::decrypt>(path, key, in, out, count);
}

}  // namespace ice::detail
