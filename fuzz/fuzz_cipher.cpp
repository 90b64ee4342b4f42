// SPDX-License-Identifier: BSD-2-Clause
//
// Byte 0 picks a level from -2 to 4, the next 8 * size bytes are the key, the rest (cut to whole
// blocks) is the data. Every bulk path this machine has, the GFNI paths included, must match
// block by block, in both directions and in place. Any mismatch aborts. The GFNI paths take runs
// of 64 or 128 blocks and more; a seed of 300 blocks reaches them from the start.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bulk_paths.hpp"
#include "ice/ice.hpp"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool same_bytes(const std::vector<std::uint8_t>& a, const std::uint8_t* b) {
    return a.empty() || std::memcmp(a.data(), b, a.size()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::int32_t level = static_cast<std::int32_t>(data[0] % 7) - 2;
    const std::size_t key_length = 8 * static_cast<std::size_t>(level < 1 ? 1 : level);
    if (size < 1 + key_length) {
        return 0;
    }
    ice::IceKey* key = ice::create_key(level);
    check(key != nullptr);
    ice::set_key(key, data + 1);
    for (std::int32_t i = 0; i < key->rounds; ++i) {
        check(((key->schedule[i].xor_a | key->schedule[i].xor_b | key->schedule[i].salt) >> 20) ==
              0);
    }

    const std::uint8_t* plain = data + 1 + key_length;
    const std::size_t count = (size - 1 - key_length) / 8;
    const std::size_t bytes = 8 * count;
    std::vector<std::uint8_t> encrypted(bytes);
    std::vector<std::uint8_t> decrypted(bytes);
    std::vector<std::uint8_t> back(bytes);
    for (std::size_t i = 0; i < count; ++i) {
        ice::encrypt_block(key, plain + 8 * i, encrypted.data() + 8 * i);
        std::uint8_t in_place[8];
        std::memcpy(in_place, plain + 8 * i, 8);
        ice::encrypt_block(key, in_place, in_place);
        check(std::memcmp(in_place, encrypted.data() + 8 * i, 8) == 0);
        ice::decrypt_block(key, encrypted.data() + 8 * i, back.data() + 8 * i);
        ice::decrypt_block(key, plain + 8 * i, decrypted.data() + 8 * i);
    }
    check(same_bytes(back, plain));

    // The public operations, on whichever path they take, then every path directly.
    std::vector<std::uint8_t> bulk(bytes);
    ice::encrypt_blocks(key, plain, bulk.data(), count);
    check(bulk == encrypted);
    ice::decrypt_blocks(key, plain, bulk.data(), count);
    check(bulk == decrypted);
    for (const ice::detail::SimdPath path : ice::detail::ALL_PATHS) {
        if (!ice::detail::path_supported(path)) {
            continue;
        }
        ice::detail::encrypt_blocks_on(path, key, plain, bulk.data(), count);
        check(bulk == encrypted);
        ice::detail::decrypt_blocks_on(path, key, bulk.data(), bulk.data(), count);
        check(same_bytes(bulk, plain));
        ice::detail::decrypt_blocks_on(path, key, plain, bulk.data(), count);
        check(bulk == decrypted);
        ice::detail::encrypt_blocks_on(path, key, bulk.data(), bulk.data(), count);
        check(same_bytes(bulk, plain));
    }

    ice::destroy_key(key);
    return 0;
}
