// SPDX-License-Identifier: BSD-2-Clause

#include "bulk_paths.hpp"

#include <cstdlib>
#include <cstring>

#include "bulk_avx2.hpp"
#include "bulk_avx2_gfni.hpp"
#include "bulk_avx512.hpp"
#include "bulk_avx512_gfni.hpp"
#include "rounds.hpp"

#if defined(ICE_X86_PATHS)
#include "x86_features.hpp"
#endif

namespace ice::detail {
namespace {

constexpr std::size_t index_of(SimdPath path) {
    return static_cast<std::size_t>(path);
}

SupportedPaths detect_paths() {
    SupportedPaths supported{};
    supported[index_of(SimdPath::portable)] = true;
#if defined(ICE_X86_PATHS)
    const x86::Features features = x86::read_features();
    supported[index_of(SimdPath::avx2)] = x86::has_avx2(features);
    supported[index_of(SimdPath::avx512)] = x86::has_avx512_bw(features);
    supported[index_of(SimdPath::avx2_gfni)] = x86::has_avx2_gfni(features);
    supported[index_of(SimdPath::avx512_gfni)] = x86::has_avx512_gfni(features);
#endif
    return supported;
}

// The one record of what this machine runs.
const SupportedPaths& supported_paths() {
    static const SupportedPaths supported = detect_paths();
    return supported;
}

#if defined(ICE_X86_PATHS)
// The SIMD steps the path takes, widest first; returns the blocks they processed.
template <Direction direction>
std::size_t crypt_simd_steps(SimdPath path, const IceKey* key, const std::uint8_t* in,
                             std::uint8_t* out, std::size_t count) {
    constexpr bool encrypt = direction == Direction::encrypt;
    std::size_t done = 0;
    if (path == SimdPath::avx512_gfni) {
        done = encrypt ? encrypt_blocks_avx512_gfni(key, in, out, count)
                       : decrypt_blocks_avx512_gfni(key, in, out, count);
    } else if (path == SimdPath::avx2_gfni) {
        done = encrypt ? encrypt_blocks_avx2_gfni(key, in, out, count)
                       : decrypt_blocks_avx2_gfni(key, in, out, count);
    }
    // Runs shorter than a GFNI step, and what is left after the last one, go to the gather
    // paths: AVX-512 for the AVX-512 paths, then AVX2, whose step is smaller.
    const bool wide = path == SimdPath::avx512 || path == SimdPath::avx512_gfni;
    if (wide && path_supported(SimdPath::avx512)) {
        done += encrypt ? encrypt_blocks_avx512(key, in + 8 * done, out + 8 * done, count - done)
                        : decrypt_blocks_avx512(key, in + 8 * done, out + 8 * done, count - done);
    }
    if (path != SimdPath::portable && path_supported(SimdPath::avx2)) {
        done += encrypt ? encrypt_blocks_avx2(key, in + 8 * done, out + 8 * done, count - done)
                        : decrypt_blocks_avx2(key, in + 8 * done, out + 8 * done, count - done);
    }
    return done;
}
#endif

template <Direction direction>
void crypt_blocks_on(SimdPath path, const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                     std::size_t count) {
    std::size_t done = 0;
#if defined(ICE_X86_PATHS)
    done = crypt_simd_steps<direction>(path, key, in, out, count);
#else
    static_cast<void>(path);
#endif
    crypt_blocks_portable<direction>(key, in + 8 * done, out + 8 * done, count - done);
}

}  // namespace

const char* path_name(SimdPath path) {
    switch (path) {
        case SimdPath::avx2:
            return "avx2";
        case SimdPath::avx512:
            return "avx512";
        case SimdPath::avx2_gfni:
            return "avx2-gfni";
        case SimdPath::avx512_gfni:
            return "avx512-gfni";
        case SimdPath::portable:
            break;
    }
    return "portable";
}

bool path_supported(SimdPath path) {
    return supported_paths()[index_of(path)];
}

std::size_t blocks_per_step(SimdPath path) {
    switch (path) {
        case SimdPath::avx2:
            return AVX2_BLOCKS_PER_STEP;
        case SimdPath::avx512:
            return AVX512_BLOCKS_PER_STEP;
        case SimdPath::avx2_gfni:
            return AVX2_GFNI_BLOCKS_PER_STEP;
        case SimdPath::avx512_gfni:
            return AVX512_GFNI_BLOCKS_PER_STEP;
        case SimdPath::portable:
            break;
    }
    return BULK_LANES;
}

SimdPath choose_path(const char* setting, const SupportedPaths& supported) {
    SimdPath chosen = SimdPath::portable;
    for (const SimdPath path : ALL_PATHS) {
        if (supported[index_of(path)]) {
            chosen = path;
        }
    }
    for (const SimdPath path : ALL_PATHS) {
        if (setting != nullptr && std::strcmp(setting, path_name(path)) == 0 &&
            supported[index_of(path)]) {
            chosen = path;
        }
    }
    return chosen;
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
