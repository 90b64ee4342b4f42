// SPDX-License-Identifier: BSD-2-Clause
//
// The S-boxes by arithmetic instead of table reads, for the byte-sliced GFNI paths, with every
// matrix derived here at compile time from SBOX_MODULI, SBOX_XOR and PBOX and checked against
// gf_power7 for every box, row and input.
//
// Byte-sliced state. A register holds one byte of one half of many blocks. The byte held is not
// a byte of the half x itself but of y = x rotated right by one bit: the ten index bits of each
// box are then one whole byte of y (the column, index bits 1-8) and one bit of each neighbouring
// byte (index bit 0 is bit 7 of the byte below, index bit 9 bit 0 of the byte above, the bytes
// counted round the word). Box k's column is byte 3 - k of y. The odd bytes are kept with their
// nibbles swapped: so laid out, the eight output bits of every box land on eight different bit
// positions of the four state bytes, and each output byte is merged from the four boxes' bytes by
// fixed bit masks. The static_asserts below prove it.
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

#include "ice/ice.hpp"
#include "rounds.hpp"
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

// The byte of y kept in slice `slice`: odd slices swap their nibbles. Its own inverse.
constexpr std::uint32_t to_slice(std::uint32_t slice, std::uint32_t byte) {
    return (slice & 1U) != 0 ? ((byte << 4) | (byte >> 4)) & 0xffU : byte;
}

constexpr BitMatrix slice_matrix(std::uint32_t slice) {
    std::array<std::uint32_t, 8> images{};
    for (std::uint32_t bit = 0; bit < 8; ++bit) {
        images[bit] = to_slice(slice, 1U << bit);
    }
    return matrix_of(images);
}

constexpr std::uint32_t column_slice(std::uint32_t box) {
    return 3 - box;
}

// Where index bit 0 and index bit 9 of a box sit in its neighbouring slices (the slice below and
// the slice above, which share their parity and so their layout).
constexpr std::uint32_t row_low_bit(std::uint32_t box) {
    return to_slice(column_slice(box) + 1, 0x80);
}
constexpr std::uint32_t row_high_bit(std::uint32_t box) {
    return to_slice(column_slice(box) + 1, 0x01);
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

// The state bit that output bit `bit` of box `box`'s S-box value lands on: slice and mask.
struct StateBit {
    std::uint32_t slice;
    std::uint32_t mask;
};

constexpr StateBit state_bit_of_output(std::uint32_t box, std::uint32_t bit) {
    const auto word_bit = static_cast<std::uint32_t>(std::countr_zero(PBOX[24 - 8 * box + bit]));
    const std::uint32_t y_bit = (word_bit + 31) % 32;
    return {y_bit / 8, to_slice(y_bit / 8, 1U << (y_bit % 8))};
}

struct BoxRoute {
    BitMatrix in[4];              // by row: the state byte to x^8 in the GFNI field
    std::uint8_t in_constant[4];  // by row: the row's XOR constant carried through the same map
    BitMatrix out[4];             // by row: x^7 back to the row's field and onto its state bits
};

struct Route {
    BoxRoute box[4];
    BitMatrix thirty_second_power;  // applied after the inversion: (x^8)^-1 -> x^-1
    // output_mask[slice][box]: the bits of slice that box's output byte supplies.
    std::uint8_t output_mask[4][4];
};

constexpr Route derive_route() {
    Route route{};
    route.thirty_second_power = frobenius(5);
    for (std::uint32_t box = 0; box < 4; ++box) {
        std::array<std::uint32_t, 8> placement{};
        for (std::uint32_t bit = 0; bit < 8; ++bit) {
            const StateBit target = state_bit_of_output(box, bit);
            placement[bit] = target.mask;
            route.output_mask[target.slice][box] =
                static_cast<std::uint8_t>(route.output_mask[target.slice][box] | target.mask);
        }
        const BitMatrix from_slice = slice_matrix(column_slice(box));
        for (std::uint32_t row = 0; row < 4; ++row) {
            const BitMatrix into = into_gfni_field(SBOX_MODULI[box][row]);
            const BitMatrix to_eighth = compose(frobenius(3), into);
            route.box[box].in[row] = compose(to_eighth, from_slice);
            route.box[box].in_constant[row] = apply(to_eighth, SBOX_XOR[box][row]);
            route.box[box].out[row] = compose(matrix_of(placement), inverse(into));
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

// Every bit of every slice comes from exactly one box, and every output bit of a box goes to
// exactly one slice.
constexpr bool output_masks_partition() {
    for (std::uint32_t slice = 0; slice < 4; ++slice) {
        std::uint32_t seen = 0;
        for (std::uint32_t box = 0; box < 4; ++box) {
            if ((seen & ROUTE.output_mask[slice][box]) != 0) {
                return false;
            }
            seen |= ROUTE.output_mask[slice][box];
        }
        if (seen != 0xff) {
            return false;
        }
    }
    for (std::uint32_t box = 0; box < 4; ++box) {
        std::uint32_t seen = 0;
        for (std::uint32_t slice = 0; slice < 4; ++slice) {
            if ((seen & ROUTE.output_mask[slice][box]) != 0) {
                return false;
            }
            seen |= ROUTE.output_mask[slice][box];
        }
        if (seen != 0xff) {
            return false;
        }
    }
    return true;
}

// Runs every column of one box and row through the route as the instructions compute it and
// compares the bits it leaves in the state with the S-box entry built from gf_power7.
constexpr bool route_matches_sboxes(std::uint32_t box, std::uint32_t row) {
    constexpr std::array<std::uint8_t, 256> inverses = gfni_inverses();
    const BoxRoute& route = ROUTE.box[box];
    for (std::uint32_t column = 0; column < 256; ++column) {
        const std::uint32_t state_byte = to_slice(column_slice(box), column);
        const std::uint8_t eighth = apply(route.in[row], state_byte) ^ route.in_constant[row];
        const std::uint8_t inverse_root = apply(ROUTE.thirty_second_power, inverses[eighth]);
        const std::uint32_t seventh = gf_multiply(eighth, inverse_root, GFNI_MODULUS);
        const std::uint8_t placed = apply(route.out[row], seventh);

        const std::uint32_t power = gf_power7(SBOX_XOR[box][row] ^ column, SBOX_MODULI[box][row]);
        const std::uint32_t y = std::rotr(permute32(power << (24 - 8 * box)), 1);
        for (std::uint32_t slice = 0; slice < 4; ++slice) {
            const std::uint32_t expected = to_slice(slice, (y >> (8 * slice)) & 0xffU);
            if ((placed & ROUTE.output_mask[slice][box]) != expected) {
                return false;
            }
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

static_assert(output_masks_partition());
static_assert(box_matches_sboxes(0));
static_assert(box_matches_sboxes(1));
static_assert(box_matches_sboxes(2));
static_assert(box_matches_sboxes(3));

// --- Per-round constants -----------------------------------------------------------------------

// What one round needs from its subkey, every byte of each word alike so that a 32-bit broadcast
// spreads it over a register. Pair 0 is boxes 1 and 3 (slices 2 and 0), whose indices the low
// ten salt bits exchange; pair 1 is boxes 0 and 2 (slices 3 and 1), the high ten.
struct RoundConstants {
    std::uint32_t column_salt[2];  // by pair: column bits to exchange
    std::uint32_t column_key[4];   // by box: subkey bits XORed into the column
    std::uint32_t row_select[2];   // by pair: where a row bit comes from the slice above
    std::uint32_t row_key[4];      // by box: subkey bits XORed into the row bits
};

constexpr std::uint32_t spread(std::uint32_t byte) {
    return byte * 0x01010101U;
}

constexpr std::uint32_t pair_of(std::uint32_t box) {
    return (box & 1U) != 0 ? 0 : 1;
}

// Written without branches on the subkey.
constexpr RoundConstants round_constants(const IceSubkey& subkey) {
    RoundConstants constants{};
    const std::uint32_t index_key[4] = {subkey.xor_a >> 10, subkey.xor_a & 0x3ffU,
                                        subkey.xor_b >> 10, subkey.xor_b & 0x3ffU};
    const std::uint32_t index_salt[2] = {subkey.salt & 0x3ffU, (subkey.salt >> 10) & 0x3ffU};
    for (std::uint32_t box = 0; box < 4; ++box) {
        const std::uint32_t slice = column_slice(box);
        const std::uint32_t key = index_key[box];
        constants.column_key[box] = spread(to_slice(slice, (key >> 1) & 0xffU));
        constants.row_key[box] =
            spread((row_low_bit(box) * (key & 1U)) | (row_high_bit(box) * ((key >> 9) & 1U)));
        const std::uint32_t pair = pair_of(box);
        const std::uint32_t salt = index_salt[pair];
        constants.column_salt[pair] = spread(to_slice(slice, (salt >> 1) & 0xffU));
        // Unexchanged, index bit 0 comes from the slice below and bit 9 from the one above.
        constants.row_select[pair] = spread((row_low_bit(box) * (salt & 1U)) |
                                            (row_high_bit(box) * (((salt >> 9) & 1U) ^ 1U)));
    }
    return constants;
}

// Rounds whose constants a step keeps at hand; keys with more rounds are run in parts of this
// many.
constexpr std::int32_t CONSTANTS_AT_HAND = 64;

template <Direction direction>
void fill_round_constants(const IceKey* key, std::int32_t first, std::int32_t count,
                          RoundConstants* constants) {
    const std::int32_t rounds = key->rounds;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t round = first + i;
        const bool forward = direction == Direction::encrypt;
        constants[i] = round_constants(key->schedule[forward ? round : rounds - 1 - round]);
    }
}

}  // namespace ice::detail::gfni
