// SPDX-License-Identifier: BSD-2-Clause
//
// Cipher throughput. Compare figures within one run only: the machines are shared and noisy.
//   build/default/bench/ice_bench
// BM_path runs each bulk path directly, whatever ICE_SIMD says; a path this machine lacks is
// reported as skipped. BM_path/short_* compares the paths on runs of 1 to 1024 blocks. BM_bulk
// goes through the public interface and so takes the path that encrypt_blocks would take;
// BM_c_bulk does the same through the C interface, checks and all (bench/c_interface.sh).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bulk_paths.hpp"
#include "ice/ice.h"
#include "ice/ice.hpp"
#include "rounds.hpp"

namespace {

constexpr std::uint8_t THIN_KEY_BYTES[8] = {0x9e, 0x27, 0xc4, 0x5d, 0x83, 0xb1, 0x16, 0xe8};

ice::IceKey* thin_key() {
    static ice::IceKey* key = [] {
        ice::IceKey* k = ice::create_key(0);
        ice::set_key(k, THIN_KEY_BYTES);
        return k;
    }();
    return key;
}

void finish(benchmark::State& state, std::size_t bytes_per_iteration) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes_per_iteration));
}

void BM_encrypt_block(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> in(size, 0x5a);
    std::vector<std::uint8_t> out(size);
    for (auto _ : state) {
        for (std::size_t i = 0; i < size; i += 8) {
            ice::encrypt_block(thin_key(), &in[i], &out[i]);
        }
        benchmark::DoNotOptimize(out.data());
    }
    finish(state, size);
}

using BulkFunction = void (*)(const ice::IceKey*, const std::uint8_t*, std::uint8_t*, std::size_t);

// Input and output of `size` bytes, each starting a cache line, so that benchmarks compared with
// each other meet the same alignment wherever the allocator puts their buffers.
struct AlignedBuffers {
    explicit AlignedBuffers(std::size_t size)
        : storage(2 * (size + CACHE_LINE)),
          in(align(storage.data())),
          out(align(storage.data() + size + CACHE_LINE)) {
        std::fill(in, in + size, std::uint8_t{0x5a});
    }
    static constexpr std::size_t CACHE_LINE = 64;
    static std::uint8_t* align(std::uint8_t* at) {
        const auto address = reinterpret_cast<std::uintptr_t>(at);
        return at + (CACHE_LINE - address % CACHE_LINE) % CACHE_LINE;
    }
    std::vector<std::uint8_t> storage;
    std::uint8_t* in;
    std::uint8_t* out;
};

void BM_bulk(benchmark::State& state, BulkFunction crypt) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const AlignedBuffers buffers(size);
    for (auto _ : state) {
        crypt(thin_key(), buffers.in, buffers.out, size / 8);
        benchmark::DoNotOptimize(buffers.out);
    }
    finish(state, size);
}

void BM_c_bulk(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const AlignedBuffers buffers(size);
    ice_key* key = nullptr;
    if (ice_key_new(&key, 0) != ICE_OK ||
        ice_key_set(key, THIN_KEY_BYTES, sizeof THIN_KEY_BYTES) != ICE_OK) {
        state.SkipWithError("no key");
        ice_key_free(key);
        return;
    }
    for (auto _ : state) {
        if (ice_encrypt_blocks(key, buffers.in, buffers.out, size) != ICE_OK) {
            state.SkipWithError("refused");
            break;
        }
        benchmark::DoNotOptimize(buffers.out);
    }
    finish(state, size);
    ice_key_free(key);
}

using PathFunction = void (*)(ice::detail::SimdPath, const ice::IceKey*, const std::uint8_t*,
                              std::uint8_t*, std::size_t);

void BM_path(benchmark::State& state, ice::detail::SimdPath path, PathFunction crypt) {
    if (!ice::detail::path_supported(path)) {
        state.SkipWithError("skipped: this processor or its operating system lacks the path");
        return;
    }
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> in(size, 0x5a);
    std::vector<std::uint8_t> out(size);
    for (auto _ : state) {
        crypt(path, thin_key(), in.data(), out.data(), size / 8);
        benchmark::DoNotOptimize(out.data());
    }
    finish(state, size);
}

// The portable bulk loop at a chosen interleaving width, for choosing the width.
template <std::size_t Lanes>
void BM_portable_lanes(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> in(size, 0x5a);
    std::vector<std::uint8_t> out(size);
    for (auto _ : state) {
        for (std::size_t i = 0; i + 8 * Lanes <= size; i += 8 * Lanes) {
            ice::detail::crypt_lanes<ice::detail::Direction::encrypt, Lanes>(thin_key(), &in[i],
                                                                             &out[i]);
        }
        benchmark::DoNotOptimize(out.data());
    }
    finish(state, size);
}

void BM_set_key(benchmark::State& state) {
    const auto level = static_cast<std::int32_t>(state.range(0));
    ice::IceKey* key = ice::create_key(level);
    const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(ice::key_size(key)), 0x3c);
    for (auto _ : state) {
        ice::set_key(key, bytes.data());
        benchmark::DoNotOptimize(key->schedule);
    }
    finish(state, bytes.size());
    ice::destroy_key(key);
}

constexpr std::int64_t SIXTEEN_MIB = 16 << 20;
constexpr std::int64_t BLOCK_BYTES = 8;

BENCHMARK(BM_encrypt_block)->Arg(SIXTEEN_MIB);
BENCHMARK_CAPTURE(BM_bulk, encrypt, ice::encrypt_blocks)
    ->Arg(1 << 10)
    ->Arg(64 << 10)
    ->Arg(SIXTEEN_MIB);
BENCHMARK_CAPTURE(BM_bulk, decrypt, ice::decrypt_blocks)->Arg(SIXTEEN_MIB);
BENCHMARK(BM_c_bulk)->Arg(1 << 10)->Arg(64 << 10)->Arg(SIXTEEN_MIB);
BENCHMARK(BM_portable_lanes<1>)->Arg(SIXTEEN_MIB);
BENCHMARK(BM_portable_lanes<2>)->Arg(SIXTEEN_MIB);
BENCHMARK(BM_portable_lanes<4>)->Arg(SIXTEEN_MIB);
BENCHMARK(BM_portable_lanes<8>)->Arg(SIXTEEN_MIB);
BENCHMARK(BM_set_key)->Arg(0)->Arg(2);

// BM_path/<direction>_<path> for every path, its name with '_' for '-'; BM_path/short_<path> for
// every path but the portable loop, on runs of 1 to 1024 blocks: what a call shorter than a step
// costs (a computing path processes a whole step), and where the paths overtake each other.
void register_paths() {
    for (const ice::detail::SimdPath path : ice::detail::ALL_PATHS) {
        std::string name = ice::detail::path_name(path);
        std::replace(name.begin(), name.end(), '-', '_');
        benchmark::RegisterBenchmark(("BM_path/encrypt_" + name).c_str(), BM_path, path,
                                     ice::detail::encrypt_blocks_on)
            ->Arg(SIXTEEN_MIB);
        benchmark::RegisterBenchmark(("BM_path/decrypt_" + name).c_str(), BM_path, path,
                                     ice::detail::decrypt_blocks_on)
            ->Arg(SIXTEEN_MIB);
        if (path != ice::detail::SimdPath::portable) {
            benchmark::RegisterBenchmark(("BM_path/short_" + name).c_str(), BM_path, path,
                                         ice::detail::encrypt_blocks_on)
                ->Arg(BLOCK_BYTES)
                ->Arg(8 * BLOCK_BYTES)
                ->Arg(128 * BLOCK_BYTES)
                ->Arg(256 * BLOCK_BYTES)
                ->Arg(1024 * BLOCK_BYTES);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_paths();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
