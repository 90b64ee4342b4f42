// SPDX-License-Identifier: BSD-2-Clause

#include "ice/ice.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>

#include "bulk_paths.hpp"
#include "rounds.hpp"
#include "sboxes.hpp"
#include "wipe.hpp"

namespace ice {
namespace {

using detail::crypt_lanes;
using detail::Direction;
using detail::keep_stores;
using detail::wipe;
using detail::WipeOnExit;

constexpr std::int32_t MAX_LEVEL = 134'217'727;  // 16 * MAX_LEVEL rounds still fit in int32

// Which key word leads each subkey of a segment: entries 0-7 for the first pass over a key unit,
// 8-15 for the second.
constexpr std::array<std::uint32_t, 16> KEY_ROTATION = {0, 1, 2, 3, 2, 1, 3, 0,
                                                        1, 3, 2, 0, 3, 1, 0, 2};

std::array<std::uint16_t, 4> load_key_words(const std::uint8_t* unit) {
    std::array<std::uint16_t, 4> key_words{};
    for (std::size_t i = 0; i < 4; ++i) {
        key_words[3 - i] = static_cast<std::uint16_t>((unit[2 * i] << 8) | unit[2 * i + 1]);
    }
    return key_words;
}

// Fills subkeys first..first+7, consuming the key words one bit at a time. Each word rotates
// right within 16 bits and the bit it loses comes back complemented at the top. The subkey is
// assembled in a local copy, wiped when the segment is done.
void schedule_segment(IceKey* key, std::array<std::uint16_t, 4>& key_words, std::int32_t first,
                      const std::uint32_t* rotation) {
    std::array<std::uint32_t, 3> words{};
    const WipeOnExit wipe_words(words.data(), sizeof words);
    for (std::int32_t n = 0; n < 8; ++n) {
        words = {};
        for (std::uint32_t step = 0; step < 15; ++step) {
            std::uint32_t& receiver = words[step % 3];
            for (std::uint32_t j = 0; j < 4; ++j) {
                std::uint16_t& key_word = key_words[(rotation[n] + j) & 3U];
                const std::uint32_t bit = key_word & 1U;
                receiver = (receiver << 1) | bit;
                key_word = static_cast<std::uint16_t>((key_word >> 1) | ((bit ^ 1U) << 15));
            }
        }
        key->schedule[first + n] = IceSubkey{words[0], words[1], words[2]};
    }
}

}  // namespace

IceKey* create_key(std::int32_t level) {
    detail::ensure_sboxes();
    if (level > MAX_LEVEL) {
        return nullptr;
    }
    const std::int32_t rounds = level < 1 ? 8 : 16 * level;
    // On a 32-bit system the schedule above level 22,369,621 has more bytes than a size_t counts,
    // for which new[] throws std::bad_array_new_length even when asked not to throw: there is no
    // memory for it.
    if (static_cast<std::size_t>(rounds) > SIZE_MAX / sizeof(IceSubkey)) {
        return nullptr;
    }
    IceKey* key = new (std::nothrow) IceKey{};
    if (key == nullptr) {
        return nullptr;
    }
    key->size = level < 1 ? 1 : level;
    key->rounds = rounds;
    key->schedule = new (std::nothrow) IceSubkey[static_cast<std::size_t>(rounds)]();
    if (key->schedule == nullptr) {
        delete key;
        return nullptr;
    }
    return key;
}

void set_key(IceKey* key, const std::uint8_t* key_bytes) {
    const std::uint32_t* first_half = KEY_ROTATION.data();
    const std::uint32_t* second_half = KEY_ROTATION.data() + 8;
    // Thin-ICE is recognised by its 8 rounds alone: one unit, one pass.
    const bool thin = key->rounds == 8;
    const std::int32_t units = thin ? 1 : key->size;
    for (std::int32_t unit = 0; unit < units; ++unit) {
        auto key_words = load_key_words(key_bytes + 8 * static_cast<std::size_t>(unit));
        const WipeOnExit wipe_key_words(key_words.data(), sizeof key_words);
        schedule_segment(key, key_words, 8 * unit, first_half);
        if (!thin) {
            schedule_segment(key, key_words, key->rounds - 8 - 8 * unit, second_half);
        }
    }
}

void encrypt_block(const IceKey* key, const std::uint8_t* in, std::uint8_t* out) {
    crypt_lanes<Direction::encrypt, 1>(key, in, out);
}

void decrypt_block(const IceKey* key, const std::uint8_t* in, std::uint8_t* out) {
    crypt_lanes<Direction::decrypt, 1>(key, in, out);
}

void encrypt_blocks(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t count) {
    detail::encrypt_blocks_on(detail::active_path(), key, in, out, count);
}

void decrypt_blocks(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t count) {
    detail::decrypt_blocks_on(detail::active_path(), key, in, out, count);
}

void destroy_key(IceKey* key) {
    if (key == nullptr) {
        return;
    }
    if (key->schedule != nullptr && key->rounds > 0) {
        wipe(key->schedule, sizeof(IceSubkey) * static_cast<std::size_t>(key->rounds));
    }
    static_cast<volatile std::int32_t&>(key->size) = 0;
    static_cast<volatile std::int32_t&>(key->rounds) = 0;
    keep_stores(key);
    delete[] key->schedule;
    delete key;
}

std::int32_t key_size(const IceKey* key) {
    return key->size * 8;
}

std::int32_t block_size() {
    return 8;
}

}  // namespace ice
