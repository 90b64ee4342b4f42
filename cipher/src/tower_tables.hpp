// SPDX-License-Identifier: BSD-2-Clause
//
// The S-boxes computed with 16-entry byte shuffles (x86 pshufb, ARM tbl) for the byte-sliced tower
// paths, with every table derived here at compile time from SBOX_MODULI, SBOX_XOR and PBOX, and
// proven against gf_power7 for every box, row and column by running the lane arithmetic the
// paths run.
//
// The S-box value is x^7 in GF(2^8) under the box and row's modulus, x being the column XOR the
// box and row's constant. Each such field maps onto one tower field T by a linear map that
// preserves products: T = GF(16)[Y]/(Y^2 + Y + 8), GF(16) = GF(2)[w]/(w^4 + w + 1), the byte
// (h << 4) | l standing for hY + l. In T, for h != 0, x = h(Y + u) with u = l/h, so
//   x^7 = h^7 (Y + u)^7 = h^7 P(u) Y + h^7 Q(u)
// for fixed functions P and Q of u. With logarithms to the base w (mod 15) each part is a sum:
//   log(high part) = 7 log h + log P(u),   log(low part) = 7 log h + log Q(u),
// log u = log l - log h. For h = 0, x = l and x^7 = l^7: no high part, log(low part) = 7 log l.
// Every step is a shuffle of a 16-entry table or byte arithmetic:
//   z      = the input map of the state byte for the lane's row (two nibble shuffles, the XOR
//            constant folded in), the four rows' results merged by the row bits;
//   d      = log u as min(s, s - 15) of s = log l + (15 - log h) (saturating), which is 0-14;
//            where h or l is 0 it is NO_LOG or above, and a shuffle gives 0 for it;
//   high   = 7 log h + log P(0) + [log P(u) - log P(0)], reduced mod 15 the same way; u = 0
//            (l = 0) is then the shuffle's 0, and h = 0 gives NO_LOG and above;
//   low    = the same with Q, where h != 0; where h = 0, 7 log l, read through an index that
//            reads l where h = 0 and nothing elsewhere (z on ARM, z + 0x70 saturated on x86);
//   placed = OUT_HIGH[high] ^ OUT_LOW[low] for the lane's row: the value w^high Y + w^low mapped
//            back into the row's field, its bits placed where the P-box and the state layout want
//            them. Exponents of NO_LOG and above select nothing (the shuffle's 0).
// The proof runs the lanes with each instruction set's shuffle exactly as it behaves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "byte_slices.hpp"
#include "sboxes.hpp"
#include "tower_field.hpp"

namespace ice::detail::tower {

using Table = std::array<std::uint8_t, 16>;

// Added to z, saturating, on x86: only lanes with h = 0 keep an index below 0x80.
constexpr std::uint8_t X86_ONLY_WHERE_HIGH_IS_ZERO = 0x70;

// --- The tables --------------------------------------------------------------------------------

struct BoxTables {
    Table in_low[4];    // by row: the state byte's low nibble into T, the row's constant folded in
    Table in_high[4];   // by row: the state byte's high nibble into T
    Table out_high[4];  // by row: exponent e -> w^e Y back in the row's field, placed
    Table out_low[4];   // by row: exponent e -> w^e back in the row's field, placed
};

// The lane arithmetic's tables, the same for every box and row.
struct PowerTables {
    Table high_log_complement;  // h -> 15 - log h; NO_LOG for 0
    Table low_log;              // l -> log l; NO_LOG for 0
    Table high_part_by_high;    // h -> 7 log h + log P(0); NO_LOG for 0
    Table low_part_by_high;     // h -> 7 log h + log Q(0); 0 for 0
    Table low_part_by_low;      // l -> 7 log l, read only where h = 0; NO_LOG for 0
    Table high_part_by_log_u;   // log u -> log P(u) - log P(0)
    Table low_part_by_log_u;    // log u -> log Q(u) - log Q(0); NO_LOG where Q(u) = 0
};

struct Tables {
    BoxTables box[4];
    PowerTables power;
};

constexpr PowerTables derive_power_tables() {
    PowerTables t{};
    const std::uint32_t log_p0 = GF16.log[p_of(0)];
    const std::uint32_t log_q0 = GF16.log[q_of(0)];
    t.high_log_complement[0] = NO_LOG;
    t.low_log[0] = NO_LOG;
    t.high_part_by_high[0] = NO_LOG;
    t.low_part_by_high[0] = 0;
    t.low_part_by_low[0] = NO_LOG;
    for (std::uint32_t x = 1; x < 16; ++x) {
        const std::uint32_t log_x = GF16.log[x];
        t.high_log_complement[x] = static_cast<std::uint8_t>(15 - log_x);
        t.low_log[x] = static_cast<std::uint8_t>(log_x);
        t.high_part_by_high[x] = seventh_power_log(log_x, log_p0);
        t.low_part_by_high[x] = seventh_power_log(log_x, log_q0);
        t.low_part_by_low[x] = seventh_power_log(log_x, 0);
    }
    for (std::uint32_t e = 0; e < 15; ++e) {
        const std::uint32_t u = GF16.power[e];
        t.high_part_by_log_u[e] = log_difference(GF16.log[p_of(u)], log_p0);
        const std::uint32_t q = q_of(u);
        t.low_part_by_log_u[e] = q == 0 ? NO_LOG : log_difference(GF16.log[q], log_q0);
    }
    return t;
}

// P(0) and Q(0) are not zero (Q(0) = 8 + 8^3, P(0) = 1 + 8 + 8^3), and P never is.
constexpr bool p_never_zero_and_q0_not_zero() {
    for (std::uint32_t u = 0; u < 16; ++u) {
        if (p_of(u) == 0) {
            return false;
        }
    }
    return q_of(0) != 0;
}
static_assert(p_never_zero_and_q0_not_zero());

constexpr BoxTables derive_box_tables(std::uint32_t box) {
    BoxTables t{};
    const std::uint32_t slice = slices::column_slice(box);
    for (std::uint32_t row = 0; row < 4; ++row) {
        const std::array<std::uint8_t, 256>& into = FIELD_MAPS[box][row].into;
        const std::array<std::uint8_t, 256>& back = FIELD_MAPS[box][row].back;
        const std::uint32_t constant = into[SBOX_XOR[box][row]];
        for (std::uint32_t nibble = 0; nibble < 16; ++nibble) {
            // The state byte holds the column in the slice's layout; to_slice turns it back.
            t.in_low[row][nibble] =
                static_cast<std::uint8_t>(into[slices::to_slice(slice, nibble)] ^ constant);
            t.in_high[row][nibble] = into[slices::to_slice(slice, nibble << 4)];
        }
        for (std::uint32_t e = 0; e < 15; ++e) {
            const std::uint32_t w_to_e = GF16.power[e];
            t.out_high[row][e] =
                static_cast<std::uint8_t>(slices::place_output(box, back[w_to_e << 4]));
            t.out_low[row][e] = static_cast<std::uint8_t>(slices::place_output(box, back[w_to_e]));
        }
    }
    return t;
}

// Each box derived in a constant evaluation of its own, which keeps each within clang's limit.
inline constexpr Tables TABLES = {
    {derive_box_tables(0), derive_box_tables(1), derive_box_tables(2), derive_box_tables(3)},
    derive_power_tables(),
};

// --- One lane, as the paths compute it ---------------------------------------------------------

// The two kinds of 16-entry shuffle. x86's pshufb gives 0 for an index with bit 7 set and reads
// entry (index & 15) otherwise; ARM's tbl gives 0 for an index of 16 or more.
enum class Shuffle { x86, arm };

constexpr std::uint32_t lookup(Shuffle shuffle, const Table& table, std::uint32_t index) {
    if (shuffle == Shuffle::x86) {
        return (index & 0x80U) != 0 ? 0 : table[index & 15U];
    }
    return index < 16 ? table[index] : 0;
}

constexpr std::uint32_t add_saturated(std::uint32_t a, std::uint32_t b) {
    return a + b > 0xff ? 0xff : a + b;
}

// The index of low_part_by_low: l where h = 0, and one that reads nothing elsewhere. On ARM z
// itself is that index; on x86 z + 0x70, saturated, sets bit 7 exactly where h != 0.
constexpr std::uint32_t only_where_high_is_zero(Shuffle shuffle, std::uint32_t z) {
    return shuffle == Shuffle::x86 ? add_saturated(z, X86_ONLY_WHERE_HIGH_IS_ZERO) : z;
}

// s mod 15 for s up to 29; values of NO_LOG and above stay at 0x80 and above.
constexpr std::uint32_t reduce(std::uint32_t s) {
    const std::uint32_t less = (s - 15) & 0xffU;
    return less < s ? less : s;
}

struct Exponents {
    std::uint32_t high;  // log of the high part of z^7, or 0x80 and above where it is 0
    std::uint32_t low;   // log of the low part
};

constexpr Exponents seventh_power_exponents(Shuffle shuffle, std::uint32_t z) {
    const PowerTables& t = TABLES.power;
    const std::uint32_t h = z >> 4;
    const std::uint32_t l = z & 15U;
    const std::uint32_t log_u = reduce(
        add_saturated(lookup(shuffle, t.low_log, l), lookup(shuffle, t.high_log_complement, h)));
    const std::uint32_t high_part = lookup(shuffle, t.high_part_by_high, h);
    const std::uint32_t low_part =
        lookup(shuffle, t.low_part_by_high, h) |
        lookup(shuffle, t.low_part_by_low, only_where_high_is_zero(shuffle, z));
    return {reduce((high_part + lookup(shuffle, t.high_part_by_log_u, log_u)) & 0xffU),
            reduce((low_part + lookup(shuffle, t.low_part_by_log_u, log_u)) & 0xffU)};
}

// The placed output of a box for one state byte and row.
constexpr std::uint32_t placed_output(Shuffle shuffle, std::uint32_t box, std::uint32_t row,
                                      std::uint32_t state) {
    const BoxTables& t = TABLES.box[box];
    const std::uint32_t z =
        lookup(shuffle, t.in_low[row], state & 15U) ^ lookup(shuffle, t.in_high[row], state >> 4);
    const Exponents e = seventh_power_exponents(shuffle, z);
    return lookup(shuffle, t.out_high[row], e.high) ^ lookup(shuffle, t.out_low[row], e.low);
}

// --- The proof ---------------------------------------------------------------------------------

// The exponents give z^7 in T for every z: each is a reduced logarithm (0-14) or selects nothing.
constexpr bool exponents_give_seventh_powers(Shuffle shuffle) {
    for (std::uint32_t z = 0; z < 256; ++z) {
        const Exponents e = seventh_power_exponents(shuffle, z);
        if ((e.high >= 15 && e.high < 0x80) || (e.low >= 15 && e.low < 0x80)) {
            return false;
        }
        const std::uint32_t high = e.high < 15 ? GF16.power[e.high] : 0;
        const std::uint32_t low = e.low < 15 ? GF16.power[e.low] : 0;
        if (((high << 4) | low) != tower_power(z, 7)) {
            return false;
        }
    }
    return true;
}

constexpr bool box_matches_sboxes(Shuffle shuffle, std::uint32_t box) {
    for (std::uint32_t row = 0; row < 4; ++row) {
        for (std::uint32_t column = 0; column < 256; ++column) {
            const std::uint32_t state = slices::to_slice(slices::column_slice(box), column);
            const std::uint32_t placed = placed_output(shuffle, box, row, state);
            if (!slices::placed_matches_sboxes(box, row, column, placed)) {
                return false;
            }
        }
    }
    return true;
}

static_assert(exponents_give_seventh_powers(Shuffle::x86));
static_assert(exponents_give_seventh_powers(Shuffle::arm));
static_assert(box_matches_sboxes(Shuffle::x86, 0));
static_assert(box_matches_sboxes(Shuffle::x86, 1));
static_assert(box_matches_sboxes(Shuffle::x86, 2));
static_assert(box_matches_sboxes(Shuffle::x86, 3));
static_assert(box_matches_sboxes(Shuffle::arm, 0));
static_assert(box_matches_sboxes(Shuffle::arm, 1));
static_assert(box_matches_sboxes(Shuffle::arm, 2));
static_assert(box_matches_sboxes(Shuffle::arm, 3));

// --- The tables as wide registers take them ---------------------------------------------------

// A table repeated across a register of `Width` bytes, whose shuffles look up each 128-bit lane in
// that lane's copy; aligned so that a shuffle may read it straight from memory.
template <std::size_t Width>
struct alignas(Width) RepeatedTable {
    std::array<std::uint8_t, Width> bytes;
};

template <std::size_t Width>
constexpr RepeatedTable<Width> repeat(const Table& table) {
    RepeatedTable<Width> repeated{};
    for (std::size_t i = 0; i < Width; ++i) {
        repeated.bytes[i] = table[i % 16];
    }
    return repeated;
}

template <std::size_t Width>
struct RepeatedBoxTables {
    RepeatedTable<Width> in_low[4];
    RepeatedTable<Width> in_high[4];
    RepeatedTable<Width> out_high[4];
    RepeatedTable<Width> out_low[4];
};

template <std::size_t Width>
struct RepeatedPowerTables {
    RepeatedTable<Width> high_log_complement;
    RepeatedTable<Width> low_log;
    RepeatedTable<Width> high_part_by_high;
    RepeatedTable<Width> low_part_by_high;
    RepeatedTable<Width> low_part_by_low;
    RepeatedTable<Width> high_part_by_log_u;
    RepeatedTable<Width> low_part_by_log_u;
};

template <std::size_t Width>
struct RepeatedTables {
    RepeatedBoxTables<Width> box[4];
    RepeatedPowerTables<Width> power;
};

template <std::size_t Width>
constexpr RepeatedTables<Width> repeat_tables() {
    RepeatedTables<Width> repeated{};
    for (std::size_t box = 0; box < 4; ++box) {
        const BoxTables& t = TABLES.box[box];
        RepeatedBoxTables<Width>& r = repeated.box[box];
        for (std::size_t row = 0; row < 4; ++row) {
            r.in_low[row] = repeat<Width>(t.in_low[row]);
            r.in_high[row] = repeat<Width>(t.in_high[row]);
            r.out_high[row] = repeat<Width>(t.out_high[row]);
            r.out_low[row] = repeat<Width>(t.out_low[row]);
        }
    }
    const PowerTables& t = TABLES.power;
    repeated.power = {
        repeat<Width>(t.high_log_complement), repeat<Width>(t.low_log),
        repeat<Width>(t.high_part_by_high),   repeat<Width>(t.low_part_by_high),
        repeat<Width>(t.low_part_by_low),     repeat<Width>(t.high_part_by_log_u),
        repeat<Width>(t.low_part_by_log_u),
    };
    return repeated;
}

}  // namespace ice::detail::tower
