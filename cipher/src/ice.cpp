#include "ice/ice.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <new>

#include "sboxes.hpp"

namespace ice {
namespace {

using detail::sbox_table;

constexpr std::int32_t MAX_LEVEL = 134'217'727;  // 16 * MAX_LEVEL rounds still fit in int32

// Which key word leads each subkey of a segment: entries 0-7 for the first pass over a key unit,
// 8-15 for the second.
constexpr std::array<std::uint32_t, 16> KEY_ROTATION = {0, 1, 2, 3, 2, 1, 3, 0,
                                                        1, 3, 2, 0, 3, 1, 0, 2};

// Stores through volatile so that the compiler keeps them even when the memory is released
// right afterwards.
void wipe_schedule(IceSubkey* schedule, std::int32_t rounds) {
    volatile IceSubkey* target = schedule;
    for (std::int32_t i = 0; i < rounds; ++i) {
        target[i].xor_a = 0;
        target[i].xor_b = 0;
        target[i].salt = 0;
    }
}

void wipe_key_words(std::array<std::uint16_t, 4>& key_words) {
    volatile std::uint16_t* target = key_words.data();
    for (std::size_t i = 0; i < key_words.size(); ++i) {
        target[i] = 0;
    }
}

std::array<std::uint16_t, 4> load_key_words(const std::uint8_t* unit) {
    std::array<std::uint16_t, 4> key_words{};
    for (std::size_t i = 0; i < 4; ++i) {
        key_words[3 - i] = static_cast<std::uint16_t>((unit[2 * i] << 8) | unit[2 * i + 1]);
    }
    return key_words;
}

// Fills subkeys first..first+7, consuming the key words one bit at a time. Each word rotates
// right within 16 bits and the bit it loses comes back complemented at the top.
void schedule_segment(IceKey* key, std::array<std::uint16_t, 4>& key_words, std::int32_t first,
                      const std::uint32_t* rotation) {
    for (std::int32_t n = 0; n < 8; ++n) {
        std::array<std::uint32_t, 3> words{};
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

// The ICE F function. The index masks keep every lookup inside its box even for a subkey that
// was never scheduled.
inline std::uint32_t round_function(std::uint32_t x, const IceSubkey& subkey) {
    std::uint32_t a = ((x >> 16) & 0x3ffU) | (std::rotr(x, 14) & 0xffc00U);
    std::uint32_t b = (x & 0x3ffU) | ((x << 2) & 0xffc00U);
    const std::uint32_t swap = (a ^ b) & subkey.salt;
    a ^= swap ^ subkey.xor_a;
    b ^= swap ^ subkey.xor_b;
    return sbox_table.box[0][(a >> 10) & 0x3ffU] | sbox_table.box[1][a & 0x3ffU] |
           sbox_table.box[2][(b >> 10) & 0x3ffU] | sbox_table.box[3][b & 0x3ffU];
}

inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
           (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

inline void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

enum class Direction { encrypt, decrypt };

// Runs `Lanes` consecutive blocks through every round together, so that their table reads
// overlap. Decryption is encryption with the schedule read backwards. All input is read before
// any output is written, so `in` may equal `out`.
template <Direction direction, std::size_t Lanes>
inline void crypt_lanes(const IceKey* key, const std::uint8_t* in, std::uint8_t* out) {
    std::array<std::uint32_t, Lanes> left;
    std::array<std::uint32_t, Lanes> right;
    for (std::size_t i = 0; i < Lanes; ++i) {
        left[i] = load_be32(in + 8 * i);
        right[i] = load_be32(in + 8 * i + 4);
    }
    const std::int32_t rounds = key->rounds;
    for (std::int32_t round = 0; round + 1 < rounds; round += 2) {
        const bool forward = direction == Direction::encrypt;
        const IceSubkey& left_subkey = key->schedule[forward ? round : rounds - 1 - round];
        const IceSubkey& right_subkey = key->schedule[forward ? round + 1 : rounds - 2 - round];
        for (std::size_t i = 0; i < Lanes; ++i) {
            left[i] ^= round_function(right[i], left_subkey);
        }
        for (std::size_t i = 0; i < Lanes; ++i) {
            right[i] ^= round_function(left[i], right_subkey);
        }
    }
    for (std::size_t i = 0; i < Lanes; ++i) {
        store_be32(out + 8 * i, right[i]);
        store_be32(out + 8 * i + 4, left[i]);
    }
}

// Blocks processed together by the bulk operations; ice_bench compares 2, 4 and 8.
constexpr std::size_t BULK_LANES = 4;

template <Direction direction>
void crypt_blocks(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                  std::size_t count) {
    std::size_t block = 0;
    for (; block + BULK_LANES <= count; block += BULK_LANES) {
        crypt_lanes<direction, BULK_LANES>(key, in + 8 * block, out + 8 * block);
    }
    for (; block < count; ++block) {
        crypt_lanes<direction, 1>(key, in + 8 * block, out + 8 * block);
    }
}

}  // namespace

IceKey* create_key(std::int32_t level) {
    detail::ensure_sboxes();
    if (level > MAX_LEVEL) {
        return nullptr;
    }
    auto* key = new (std::nothrow) IceKey{};
    if (key == nullptr) {
        return nullptr;
    }
    key->size = level < 1 ? 1 : level;
    key->rounds = level < 1 ? 8 : 16 * level;
    key->schedule = new (std::nothrow) IceSubkey[static_cast<std::size_t>(key->rounds)]();
    if (key->schedule == nullptr) {
        delete key;
        return nullptr;
    }
    return key;
}

void set_key(IceKey* key, const std::uint8_t* key_bytes) {
    const std::uint32_t* first_half = KEY_ROTATION.data();
    const std::uint32_t* second_half = KEY_ROTATION.data() + 8;
    if (key->rounds == 8) {
        auto key_words = load_key_words(key_bytes);
        schedule_segment(key, key_words, 0, first_half);
        wipe_key_words(key_words);
        return;
    }
    for (std::int32_t unit = 0; unit < key->size; ++unit) {
        auto key_words = load_key_words(key_bytes + 8 * static_cast<std::size_t>(unit));
        schedule_segment(key, key_words, 8 * unit, first_half);
        schedule_segment(key, key_words, key->rounds - 8 - 8 * unit, second_half);
        wipe_key_words(key_words);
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
    crypt_blocks<Direction::encrypt>(key, in, out, count);
}

void decrypt_blocks(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t count) {
    crypt_blocks<Direction::decrypt>(key, in, out, count);
}

void destroy_key(IceKey* key) {
    if (key == nullptr) {
        return;
    }
    if (key->schedule != nullptr) {
        wipe_schedule(key->schedule, key->rounds);
    }
    static_cast<volatile std::int32_t&>(key->size) = 0;
    static_cast<volatile std::int32_t&>(key->rounds) = 0;
    delete[] key->schedule;
    delete key;
}

std::int32_t key_size(const IceKey* key) { return key->size * 8; }

std::int32_t block_size() { return 8; }

}  // namespace ice
