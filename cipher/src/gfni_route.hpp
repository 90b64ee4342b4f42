// SPDX-License-Identifier: BSD-2-Clause
//
// The S-boxes by arithmetic instead of table reads, for the byte-sliced GFNI paths, with every
// matrix derived here at compile time from SBOX_MODULI, SBOX_XOR and PBOX and checked against
// gf_power7 for every box, row and input.
//
// The state is byte-sliced as byte_slices.hpp lays it out.
//
// The S-box value is x^7 in GF(2^8) under the box and row's modulus, x being the column XOR the
// box and row's constant. Each such field maps onto the field of the GFNI instructions (modulus
// 0x11B) by a linear bit-matrix map that preserves products. There, x^7 = x^8 * x^-1:
//   y8  = the input map followed by x -> x^8, an affine map of the state byte (the XOR constant
//         becomes its affine constant); four of them, one per row, merged by the row's mask;
//   inv = y8^-1 raised to the 32nd power, which is x^-1 (x^256 = x): gf2p8affineinvqb with the
//         matrix of x -> x^32;
//   p   = gf2p8mulb(y8, inv), which is x^7 in the GFNI field;
//   out = p mapped back into the row's field and its bits placed where the P-box and the state
//         layout want them; again four maps merged by the row's mask.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "byte_slices.hpp"
#include "sboxes.hpp"

namespace ice::detail::gfni {

// The layout of gf2p8affineqb's matrix operand: byte 7 - i of the 64-bit word selects the input
// bits whose parity is output bit i.
using BitMatrix = std::uint64_t;

constexpr std::uint32_t GFNI_MODULUS = 0x11b;

constexpr std::uint8_t apply(BitMatrix matrix, std::uint32_t x) {
    std::uint32_t result = 0;
    for (std::uint32_t bit = 0; bit < 8; ++bit) {
        const auto row = static_cast<std::uint32_t>(matrix >> (8 * (7 - bit))) & 0xffU;
        result |= static_cast<std::uint32_t>(std::popcount(row & x) & 1) << bit;
    }
    return static_cast<std::uint8_t>(result);
}

// The matrix that maps input bit b to images[b].
constexpr BitMatrix matrix_of(const std::array<std::uint32_t, 8>& images) {
    BitMatrix matrix = 0;
    for (std::uint32_t bit = 0; bit < 8; ++bit) {
        for (std::uint32_t input = 0; input < 8; ++input) {
            if (((images[input] >> bit) & 1U) != 0) {
                matrix |= BitMatrix{1} << (8 * (7 - bit) + input);
            }
        }
    }
    return matrix;
}

// `inner` first, then `outer`.
constexpr BitMatrix compose(BitMatrix outer, BitMatrix inner) {
    std::array<std::uint32_t, 8> images{};
    for (std::uint32_t bit = 0; bit < 8; ++bit) {
        images[bit] = apply(outer, apply(inner, 1U << bit));
    }
    return matrix_of(images);
}

constexpr BitMatrix slice_matrix(std::uint32_t slice) {
    std::array<std::uint32_t, 8> images{};
    for (std::uint32_t bit = 0; bit < 8; ++bit) {
        images[bit] = slices::to_slice(slice, 1U << bit);
    }
    return matrix_of(images);
}

// x -> x^(2^power) in the GFNI field, a linear map.
constexpr BitMatrix frobenius(std::uint32_t power) {
    std::array<std::uint32_t, 8> images{};
    for (std::uint32_t bit = 0; bit < 8; ++bit) {
        std::uint32_t x = 1U << bit;
        for (std::uint32_t i = 0; i < power; ++i) {
            x = gf_multiply(x, x, GFNI_MODULUS);
        }
        images[bit] = x;
    }
    return matrix_of(images);
}

// The root of `modulus` in the GFNI field with the lowest value; t -> that root extends to a
// product-preserving linear map from the modulus's field into the GFNI field.
constexpr std::uint32_t root_in_gfni_field(std::uint32_t modulus) {
    for (std::uint32_t candidate = 2; candidate < 256; ++candidate) {
        std::uint32_t value = 0;
        for (std::uint32_t degree = 9; degree-- > 0;) {
            value = gf_multiply(value, candidate, GFNI_MODULUS) ^ ((modulus >> degree) & 1U);
        }
        if (value == 0) {
            return candidate;
        }
    }
    return 0;
}

constexpr BitMatrix into_gfni_field(std::uint32_t modulus) {
    const std::uint32_t root = root_in_gfni_field(modulus);
    std::array<std::uint32_t, 8> images{};
    std::uint32_t power = 1;
    for (std::uint32_t bit = 0; bit < 8; ++bit) {
        images[bit] = power;
        power = gf_multiply(power, root, GFNI_MODULUS);
    }
    return matrix_of(images);
}

// The inverse of a bijective linear map, found by mapping every byte.
constexpr BitMatrix inverse(BitMatrix matrix) {
    std::array<std::uint32_t, 8> images{};
    for (std::uint32_t x = 0; x < 256; ++x) {
        const std::uint32_t image = apply(matrix, x);
        if (std::has_single_bit(image)) {
            images[static_cast<std::uint32_t>(std::countr_zero(image))] = x;
        }
    }
    return matrix_of(images);
}

struct BoxRoute {
    BitMatrix in[4];              // by row: the state byte to x^8 in the GFNI field
    std::uint8_t in_constant[4];  // by row: the row's XOR constant carried through the same map
    BitMatrix out[4];             // by row: x^7 back to the row's field and onto its state bits
};

struct Route {
    BoxRoute box[4];
    BitMatrix thirty_second_power;  // applied after the inversion: (x^8)^-1 -> x^-1
};

constexpr Route derive_route() {
    Route route{};
    route.thirty_second_power = frobenius(5);
    for (std::uint32_t box = 0; box < 4; ++box) {
        const BitMatrix placement = matrix_of(slices::output_placement(box));
        const BitMatrix from_slice = slice_matrix(slices::column_slice(box));
        for (std::uint32_t row = 0; row < 4; ++row) {
            const BitMatrix into = into_gfni_field(SBOX_MODULI[box][row]);
            const BitMatrix to_eighth = compose(frobenius(3), into);
            route.box[box].in[row] = compose(to_eighth, from_slice);
            route.box[box].in_constant[row] = apply(to_eighth, SBOX_XOR[box][row]);
            route.box[box].out[row] = compose(placement, inverse(into));
        }
    }
    return route;
}

inline constexpr Route ROUTE = derive_route();

// --- The proof ---------------------------------------------------------------------------------

// Inverses in the GFNI field, zero for zero as gf2p8affineinvqb has it.
constexpr std::array<std::uint8_t, 256> gfni_inverses() {
    std::array<std::uint8_t, 256> powers{};  // powers of the generator 3
    std::array<std::uint8_t, 256> logarithms{};
    std::uint32_t x = 1;
    for (std::uint32_t i = 0; i < 255; ++i) {
        powers[i] = static_cast<std::uint8_t>(x);
        logarithms[x] = static_cast<std::uint8_t>(i);
        x = gf_multiply(x, 3, GFNI_MODULUS);
    }
    std::array<std::uint8_t, 256> inverses{};
    for (std::uint32_t y = 1; y < 256; ++y) {
        inverses[y] = powers[(255 - logarithms[y]) % 255];
    }
    return inverses;
}

// Runs every column of one box and row through the route as the instructions compute it and
// compares the bits it leaves in the state with the S-box entry built from gf_power7.
constexpr bool route_matches_sboxes(std::uint32_t box, std::uint32_t row) {
    constexpr std::array<std::uint8_t, 256> inverses = gfni_inverses();
    const BoxRoute& route = ROUTE.box[box];
    for (std::uint32_t column = 0; column < 256; ++column) {
        const std::uint32_t state_byte = slices::to_slice(slices::column_slice(box), column);
        const std::uint8_t eighth = apply(route.in[row], state_byte) ^ route.in_constant[row];
        const std::uint8_t inverse_root = apply(ROUTE.thirty_second_power, inverses[eighth]);
        const std::uint32_t seventh = gf_multiply(eighth, inverse_root, GFNI_MODULUS);
        const std::uint8_t placed = apply(route.out[row], seventh);
        if (!slices::placed_matches_sboxes(box, row, column, placed)) {
            return false;
        }
    }
    return true;
}

constexpr bool box_matches_sboxes(std::uint32_t box) {
    for (std::uint32_t row = 0; row < 4; ++row) {
        if (!route_matches_sboxes(box, row)) {
            return false;
        }
    }
    return true;
}

static_assert(box_matches_sboxes(0));
static_assert(box_matches_sboxes(1));
static_assert(box_matches_sboxes(2));
static_assert(box_matches_sboxes(3));

}  // namespace ice::detail::gfni
