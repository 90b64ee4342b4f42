#include "bulk_paths.hpp"

#include <cstdlib>
#include <cstring>

#include "bulk_avx2.hpp"
#include "bulk_avx512.hpp"
#include "rounds.hpp"

namespace ice::detail {
namespace {

constexpr std::size_t index_of(SimdPath path) {
    return static_cast<std::size_t>(path);
}

SupportedPaths supported_paths() {
    SupportedPaths supported{};
    supported[index_of(SimdPath::portable)] = true;
    supported[index_of(SimdPath::avx2)] = avx2_available();
    supported[index_of(SimdPath::avx512)] = avx512_available();
    return supported;
}

template <Direction direction>
void crypt_blocks_on(SimdPath path, const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                     std::size_t count) {
    constexpr bool encrypt = direction == Direction::encrypt;
    std::size_t done = 0;
    if (path == SimdPath::avx512) {
        done = encrypt ? encrypt_blocks_avx512(key, in, out, count)
                       : decrypt_blocks_avx512(key, in, out, count);
    }
    // The AVX2 step is smaller, so it also takes part of what the AVX-512 step leaves.
    if (path >= SimdPath::avx2 && path_supported(SimdPath::avx2)) {
        done += encrypt ? encrypt_blocks_avx2(key, in + 8 * done, out + 8 * done, count - done)
                        : decrypt_blocks_avx2(key, in + 8 * done, out + 8 * done, count - done);
    }
    crypt_blocks_portable<direction>(key, in + 8 * done, out + 8 * done, count - done);
}

}  // namespace

const char* path_name(SimdPath path) {
    switch (path) {
        case SimdPath::avx2:
            return "avx2";
        case SimdPath::avx512:
            return "avx512";
        case SimdPath::portable:
            break;
    }
    return "portable";
}

bool path_supported(SimdPath path) {
    static const SupportedPaths supported = supported_paths();
    return supported[index_of(path)];
}

std::size_t blocks_per_step(SimdPath path) {
    switch (path) {
        case SimdPath::avx2:
            return AVX2_BLOCKS_PER_STEP;
        case SimdPath::avx512:
            return AVX512_BLOCKS_PER_STEP;
        case SimdPath::portable:
            break;
    }
    return BULK_LANES;
}

SimdPath choose_path(const char* setting, const SupportedPaths& supported) {
    SimdPath cap = SimdPath::avx512;
    for (const SimdPath path : ALL_PATHS) {
        if (setting != nullptr && std::strcmp(setting, path_name(path)) == 0) {
            cap = path;
        }
    }
    SimdPath chosen = SimdPath::portable;
    for (const SimdPath path : ALL_PATHS) {
        if (path <= cap && supported[index_of(path)]) {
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
