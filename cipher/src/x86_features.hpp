// SPDX-License-Identifier: BSD-2-Clause
//
// What the processor offers and what the operating system saves across context switches. A SIMD
// path may run only when both hold: a processor with AVX2 under an OS that does not save the
// YMM registers would corrupt them at every task switch. Written with <cpuid.h> and inline
// assembly rather than __builtin_cpu_supports so that GCC and clang build it alike for Linux and
// for MinGW-w64.
#pragma once

#include <cpuid.h>

#include <cstdint>

namespace ice::detail::x86 {

// XCR0 state components.
constexpr std::uint64_t STATE_SSE = 1U << 1;
constexpr std::uint64_t STATE_YMM = 1U << 2;
constexpr std::uint64_t STATE_OPMASK = 1U << 5;
constexpr std::uint64_t STATE_ZMM_HIGH256 = 1U << 6;
constexpr std::uint64_t STATE_HIGH16_ZMM = 1U << 7;

// CPUID leaf 1, ECX.
constexpr std::uint32_t LEAF1_OSXSAVE = 1U << 27;
constexpr std::uint32_t LEAF1_AVX = 1U << 28;

// CPUID leaf 7, subleaf 0, EBX.
constexpr std::uint32_t LEAF7_AVX2 = 1U << 5;
constexpr std::uint32_t LEAF7_AVX512F = 1U << 16;
constexpr std::uint32_t LEAF7_AVX512BW = 1U << 30;

// CPUID leaf 7, subleaf 0, ECX.
constexpr std::uint32_t LEAF7_ECX_GFNI = 1U << 8;

struct Features {
    std::uint32_t leaf1_ecx = 0;
    std::uint32_t leaf7_ebx = 0;
    std::uint64_t xcr0 = 0;  // zero unless the OS enabled XGETBV (OSXSAVE)
    std::uint32_t leaf7_ecx = 0;
};

inline Features read_features() {
    Features features;
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return features;
    }
    features.leaf1_ecx = ecx;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
        features.leaf7_ebx = ebx;
        features.leaf7_ecx = ecx;
    }
    // XGETBV faults unless the OS has set CR4.OSXSAVE, which CPUID reports as OSXSAVE.
    if ((features.leaf1_ecx & LEAF1_OSXSAVE) != 0) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        features.xcr0 = (std::uint64_t{high} << 32) | low;
    }
    return features;
}

// The processor has AVX and the OS saves every state component in `state`.
inline bool avx_with_state(const Features& features, std::uint64_t state) {
    const std::uint32_t wanted = LEAF1_OSXSAVE | LEAF1_AVX;
    return (features.leaf1_ecx & wanted) == wanted && (features.xcr0 & state) == state;
}

inline bool has_avx2(const Features& features) {
    return (features.leaf7_ebx & LEAF7_AVX2) != 0 &&
           avx_with_state(features, STATE_SSE | STATE_YMM);
}

inline bool has_avx512_bw(const Features& features) {
    const std::uint32_t wanted = LEAF7_AVX512F | LEAF7_AVX512BW;
    return (features.leaf7_ebx & wanted) == wanted &&
           avx_with_state(features, STATE_SSE | STATE_YMM | STATE_OPMASK | STATE_ZMM_HIGH256 |
                                        STATE_HIGH16_ZMM);
}

// GFNI's VEX forms on YMM registers need AVX as well as GFNI.
inline bool has_avx2_gfni(const Features& features) {
    return has_avx2(features) && (features.leaf7_ecx & LEAF7_ECX_GFNI) != 0;
}

inline bool has_avx512_gfni(const Features& features) {
    return has_avx512_bw(features) && (features.leaf7_ecx & LEAF7_ECX_GFNI) != 0;
}

}  // namespace ice::detail::x86
