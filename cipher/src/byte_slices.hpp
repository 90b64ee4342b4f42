// SPDX-License-Identifier: BSD-2-Clause
//
// The byte-sliced state that the computed-S-box paths (GFNI and tower) share, and what a round
// needs from its subkey in that layout.
//
// A register holds one byte of one half of many blocks. The byte held is not a byte of the half x
// itself but of y = x rotated right by one bit: the ten index bits of each box are then one whole
// byte of y (the column, index bits 1-8) and one bit of each neighbouring byte (index bit 0 is bit
// 7 of the byte below, index bit 9 bit 0 of the byte above, the bytes counted round the word). Box
// k's column is byte 3 - k of y. The odd bytes are kept with their nibbles swapped: so laid out,
// the eight output bits of every box land on eight different bit positions of the four state
// bytes, and each output byte is merged from the four boxes' bytes by fixed bit masks. The
// static_asserts below prove it.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "ice/ice.hpp"
#include "rounds.hpp"
#include "sboxes.hpp"
#include "wipe.hpp"

namespace ice::detail::slices {

// The byte of y kept in slice `slice`: odd slices swap their nibbles. Its own inverse.
constexpr std::uint32_t to_slice(std::uint32_t slice, std::uint32_t byte) {
    return (slice & 1U) != 0 ? ((byte << 4) | (byte >> 4)) & 0xffU : byte;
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

// The byte in which a box's S-box value leaves it: bit b of the value at the mask of its state
// bit. Each output slice takes from it the bits of output_masks()[slice][box].
constexpr std::array<std::uint32_t, 8> output_placement(std::uint32_t box) {
    std::array<std::uint32_t, 8> placement{};
    for (std::uint32_t bit = 0; bit < 8; ++bit) {
        placement[bit] = state_bit_of_output(box, bit).mask;
    }
    return placement;
}

constexpr std::uint32_t place_output(std::uint32_t box, std::uint32_t value) {
    const std::array<std::uint32_t, 8> placement = output_placement(box);
    std::uint32_t placed = 0;
    for (std::uint32_t bit = 0; bit < 8; ++bit) {
        placed |= placement[bit] * ((value >> bit) & 1U);
    }
    return placed;
}

// [slice][box]: the bits of slice that box's output byte supplies.
using OutputMasks = std::array<std::array<std::uint8_t, 4>, 4>;

constexpr OutputMasks output_masks() {
    OutputMasks masks{};
    for (std::uint32_t box = 0; box < 4; ++box) {
        for (std::uint32_t bit = 0; bit < 8; ++bit) {
            const StateBit target = state_bit_of_output(box, bit);
            masks[target.slice][box] =
                static_cast<std::uint8_t>(masks[target.slice][box] | target.mask);
        }
    }
    return masks;
}

inline constexpr OutputMasks OUTPUT_MASK = output_masks();

// Every bit of every slice comes from exactly one box, and every output bit of a box goes to
// exactly one slice.
constexpr bool output_masks_partition() {
    for (std::uint32_t slice = 0; slice < 4; ++slice) {
        std::uint32_t seen = 0;
        for (std::uint32_t box = 0; box < 4; ++box) {
            if ((seen & OUTPUT_MASK[slice][box]) != 0) {
                return false;
            }
            seen |= OUTPUT_MASK[slice][box];
        }
        if (seen != 0xff) {
            return false;
        }
    }
    for (std::uint32_t box = 0; box < 4; ++box) {
        std::uint32_t seen = 0;
        for (std::uint32_t slice = 0; slice < 4; ++slice) {
            if ((seen & OUTPUT_MASK[slice][box]) != 0) {
                return false;
            }
            seen |= OUTPUT_MASK[slice][box];
        }
        if (seen != 0xff) {
            return false;
        }
    }
    return true;
}

static_assert(output_masks_partition());

// The S-box entries of one box in the state's rotation, by row and column: what the proofs of
// the computing paths hold their results against. Each box is its own constant, computed once,
// which keeps each evaluation within what compilers allow.
using RotatedEntries = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr RotatedEntries rotated_entries(std::uint32_t box) {
    RotatedEntries entries{};
    for (std::uint32_t row = 0; row < 4; ++row) {
        for (std::uint32_t column = 0; column < 256; ++column) {
            const std::uint32_t power =
                gf_power7(SBOX_XOR[box][row] ^ column, SBOX_MODULI[box][row]);
            entries[row][column] = std::rotr(permute32(power << (24 - 8 * box)), 1);
        }
    }
    return entries;
}

inline constexpr RotatedEntries ROTATED_ENTRIES[4] = {rotated_entries(0), rotated_entries(1),
                                                      rotated_entries(2), rotated_entries(3)};

// Whether a placed output byte of `box` for this row and column carries the S-box entry: each
// slice's bits under the box's mask must be that slice's byte of the entry, rotated as the state
// is and in the slice's layout.
constexpr bool placed_matches_sboxes(std::uint32_t box, std::uint32_t row, std::uint32_t column,
                                     std::uint32_t placed) {
    const std::uint32_t y = ROTATED_ENTRIES[box][row][column];
    for (std::uint32_t slice = 0; slice < 4; ++slice) {
        const std::uint32_t expected = to_slice(slice, (y >> (8 * slice)) & 0xffU);
        if ((placed & OUTPUT_MASK[slice][box]) != expected) {
            return false;
        }
    }
    return true;
}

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

// Written without branches on the subkey, straight into `constants`: a value returned instead
// may pass through a temporary on the stack, which nothing would wipe.
constexpr void write_round_constants(const IceSubkey& subkey, RoundConstants& constants) {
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
}

constexpr RoundConstants round_constants(const IceSubkey& subkey) {
    RoundConstants constants{};
    write_round_constants(subkey, constants);
    return constants;
}

// Rounds whose constants a call keeps at hand; keys with more rounds are run in parts of this
// many.
constexpr std::int32_t CONSTANTS_AT_HAND = 64;

// The round constants of a call, in the order `direction` takes the rounds, a part of
// CONSTANTS_AT_HAND rounds at a time. They are derived from the schedule, so they are wiped when
// the call ends, as the schedule is when the key goes.
template <Direction direction>
class RoundConstantsAtHand {
  public:
    explicit RoundConstantsAtHand(const IceKey* key)
        : key_(key), all_at_hand_(key->rounds <= CONSTANTS_AT_HAND) {
        if (all_at_hand_) {
            fill(0);
        }
    }
    ~RoundConstantsAtHand() { wipe(constants_.data(), sizeof(RoundConstants) * filled_); }
    RoundConstantsAtHand(const RoundConstantsAtHand&) = delete;
    RoundConstantsAtHand& operator=(const RoundConstantsAtHand&) = delete;

    // Rounds in the part that starts at round `first`, a multiple of CONSTANTS_AT_HAND.
    std::int32_t rounds_in_part(std::int32_t first) const {
        return std::min(CONSTANTS_AT_HAND, key_->rounds - first);
    }

    // The constants of that part, round `first` first.
    const RoundConstants* part(std::int32_t first) {
        if (!all_at_hand_) {
            fill(first);
        }
        return constants_.data();
    }

  private:
    void fill(std::int32_t first) {
        const std::int32_t rounds = key_->rounds;
        const std::int32_t count = rounds_in_part(first);
        for (std::int32_t i = 0; i < count; ++i) {
            const std::int32_t round = first + i;
            const bool forward = direction == Direction::encrypt;
            write_round_constants(key_->schedule[forward ? round : rounds - 1 - round],
                                  constants_[static_cast<std::size_t>(i)]);
        }
        filled_ = std::max(filled_, static_cast<std::size_t>(count));
    }

    const IceKey* key_;
    bool all_at_hand_;
    std::size_t filled_ = 0;
    std::array<RoundConstants, CONSTANTS_AT_HAND> constants_;
};

// The loop of every byte-sliced path: whole steps of Path::STEP blocks, each loaded into slices,
// run through every round, a part of CONSTANTS_AT_HAND rounds at a time, and stored; returns the
// blocks done. Path supplies
//   struct State;                          a step's blocks in slices
//   static void load(in, State&);          the step's blocks into slices
//   static void run_rounds(State&, constants, count)   rounds in pairs, their constants in order
//   static void store(out, const State&);  the slices back, the halves exchanged
// Compiled for the path's instructions, they are called rather than inlined here: one call per
// step and part costs nothing beside a step's work.
template <typename Path, Direction direction>
std::size_t crypt_steps(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t count) {
    const std::size_t done = count / Path::STEP * Path::STEP;
    if (done == 0) {
        return 0;
    }
    RoundConstantsAtHand<direction> constants(key);
    for (std::size_t first = 0; first < done; first += Path::STEP) {
        typename Path::State state;
        Path::load(in + 8 * first, state);
        for (std::int32_t part = 0; part + 1 < key->rounds; part += CONSTANTS_AT_HAND) {
            Path::run_rounds(state, constants.part(part), constants.rounds_in_part(part));
        }
        Path::store(out + 8 * first, state);
    }
    return done;
}

}  // namespace ice::detail::slices
