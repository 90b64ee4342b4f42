// SPDX-License-Identifier: BSD-2-Clause
//
// The tower field T = GF(16)[Y]/(Y^2 + Y + 8), GF(16) = GF(2)[w]/(w^4 + w + 1), the byte
// (h << 4) | l standing for hY + l; logarithms in GF(16); and, for each S-box's field, the
// product-preserving linear map onto T, found and checked at compile time. The arithmetic behind
// tower_tables.hpp.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "sboxes.hpp"

namespace ice::detail::tower {

// The logarithm of zero, and what sums with it stay at or above after the reductions: any index
// of 0x80 or more makes a shuffle give 0.
constexpr std::uint8_t NO_LOG = 0xf0;

// --- GF(16) and the tower field ----------------------------------------------------------------

constexpr std::uint32_t GF16_MODULUS = 0x13;  // w^4 + w + 1
constexpr std::uint32_t LAMBDA = 8;           // Y^2 = Y + LAMBDA

constexpr std::uint32_t gf16_multiply(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t step = 0; step < 4; ++step) {
        product ^= a * ((b >> step) & 1U);
        a <<= 1;
        a ^= GF16_MODULUS * ((a >> 4) & 1U);
    }
    return product;
}

// Y^2 + Y + LAMBDA has no root in GF(16), so T is a field.
constexpr bool tower_polynomial_irreducible() {
    for (std::uint32_t a = 0; a < 16; ++a) {
        if ((gf16_multiply(a, a) ^ a) == LAMBDA) {
            return false;
        }
    }
    return true;
}
static_assert(tower_polynomial_irreducible());

// Every product in GF(16), by (a << 4) | b: a table computed once, so that deriving the tables
// stays within what compilers allow a constant evaluation.
constexpr std::array<std::uint8_t, 256> gf16_products() {
    std::array<std::uint8_t, 256> products{};
    for (std::uint32_t ab = 0; ab < 256; ++ab) {
        products[ab] = static_cast<std::uint8_t>(gf16_multiply(ab >> 4, ab & 15U));
    }
    return products;
}

inline constexpr std::array<std::uint8_t, 256> GF16_PRODUCTS = gf16_products();

constexpr std::uint32_t tower_multiply(std::uint32_t x, std::uint32_t y) {
    const auto product = [](std::uint32_t a, std::uint32_t b) -> std::uint32_t {
        return GF16_PRODUCTS[(a << 4) | b];
    };
    const std::uint32_t xh = x >> 4;
    const std::uint32_t xl = x & 15U;
    const std::uint32_t yh = y >> 4;
    const std::uint32_t yl = y & 15U;
    const std::uint32_t hh = product(xh, yh);
    const std::uint32_t high = hh ^ product(xh, yl) ^ product(xl, yh);
    const std::uint32_t low = product(hh, LAMBDA) ^ product(xl, yl);
    return (high << 4) | low;
}

constexpr std::uint32_t tower_power(std::uint32_t x, std::uint32_t exponent) {
    std::uint32_t result = 1;
    for (std::uint32_t i = 0; i < exponent; ++i) {
        result = tower_multiply(result, x);
    }
    return result;
}

struct Gf16Logarithms {
    std::array<std::uint8_t, 15> power;  // w^e
    std::array<std::uint8_t, 16> log;    // log[0] is NO_LOG
};

constexpr Gf16Logarithms gf16_logarithms() {
    Gf16Logarithms logs{};
    logs.log[0] = NO_LOG;
    std::uint32_t x = 1;
    for (std::uint32_t e = 0; e < 15; ++e) {
        logs.power[e] = static_cast<std::uint8_t>(x);
        logs.log[x] = static_cast<std::uint8_t>(e);
        x = gf16_multiply(x, 2);
    }
    return logs;
}

inline constexpr Gf16Logarithms GF16 = gf16_logarithms();

// w generates GF(16)*: its fifteen powers are distinct.
constexpr bool w_generates() {
    std::uint32_t seen = 0;
    for (const std::uint8_t x : GF16.power) {
        seen |= 1U << x;
    }
    return seen == 0xfffe;
}
static_assert(w_generates());

// a - b mod 15 for logarithms a and b, each 0-14.
constexpr std::uint8_t log_difference(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint8_t>((a + 15 - b) % 15);
}

// 7 a + b mod 15 for logarithms a and b.
constexpr std::uint8_t seventh_power_log(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint8_t>((7 * a + b) % 15);
}

// (Y + u)^7 = P(u) Y + Q(u).
constexpr std::uint32_t p_of(std::uint32_t u) {
    return tower_power(0x10U | u, 7) >> 4;
}
constexpr std::uint32_t q_of(std::uint32_t u) {
    return tower_power(0x10U | u, 7) & 15U;
}

// --- Field maps --------------------------------------------------------------------------------

// The root of `modulus` in T with the lowest value; t -> that root extends to a product-preserving
// linear map from the modulus's field into T.
constexpr std::uint32_t root_in_tower(std::uint32_t modulus) {
    for (std::uint32_t candidate = 2; candidate < 256; ++candidate) {
        std::uint32_t value = 0;
        for (std::uint32_t degree = 9; degree-- > 0;) {
            value = tower_multiply(value, candidate) ^ ((modulus >> degree) & 1U);
        }
        if (value == 0) {
            return candidate;
        }
    }
    return 0;
}

// A product-preserving bijection between the modulus's field and T, both ways.
struct FieldMap {
    std::uint32_t root;                  // the image of t
    std::array<std::uint8_t, 256> into;  // field element -> T
    std::array<std::uint8_t, 256> back;  // T -> field element
};

constexpr FieldMap field_map(std::uint32_t modulus) {
    FieldMap map{};
    map.root = root_in_tower(modulus);
    std::array<std::uint32_t, 8> basis{};
    std::uint32_t power = 1;
    for (std::uint32_t bit = 0; bit < 8; ++bit) {
        basis[bit] = power;
        power = tower_multiply(power, map.root);
    }
    // Each x from x without its lowest set bit.
    for (std::uint32_t x = 1; x < 256; ++x) {
        map.into[x] = static_cast<std::uint8_t>(
            map.into[x & (x - 1)] ^ basis[static_cast<std::uint32_t>(std::countr_zero(x))]);
    }
    for (std::uint32_t x = 0; x < 256; ++x) {
        map.back[map.into[x]] = static_cast<std::uint8_t>(x);
    }
    return map;
}

using BoxFieldMaps = std::array<FieldMap, 4>;  // by row

constexpr BoxFieldMaps box_field_maps(std::uint32_t box) {
    BoxFieldMaps maps{};
    for (std::uint32_t row = 0; row < 4; ++row) {
        maps[row] = field_map(SBOX_MODULI[box][row]);
    }
    return maps;
}

// Each box found in a constant evaluation of its own, which keeps each within clang's limit.
inline constexpr BoxFieldMaps FIELD_MAPS[4] = {box_field_maps(0), box_field_maps(1),
                                               box_field_maps(2), box_field_maps(3)};

// Each map is a bijection that preserves products. It is linear and maps 1 to 1 by
// construction, so products are preserved when multiplying by t is: then t^i a maps to root^i
// times the image of a, and by linearity every product maps to the product of the images.
constexpr bool field_maps_are_isomorphisms() {
    for (std::uint32_t box = 0; box < 4; ++box) {
        for (std::uint32_t row = 0; row < 4; ++row) {
            const FieldMap& map = FIELD_MAPS[box][row];
            const std::uint32_t modulus = SBOX_MODULI[box][row];
            for (std::uint32_t a = 0; a < 256; ++a) {
                if (map.back[map.into[a]] != a ||
                    map.into[gf_multiply(a, 2, modulus)] != tower_multiply(map.into[a], map.root)) {
                    return false;
                }
            }
            if (map.into[1] != 1) {
                return false;
            }
        }
    }
    return true;
}
static_assert(field_maps_are_isomorphisms());

}  // namespace ice::detail::tower
