// Byte 0 picks a level from -2 to 4, the next 8 * size bytes are the key, the rest (cut to whole
// blocks) is the data. Any mismatch aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ice/ice.hpp"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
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
    std::vector<std::uint8_t> single(bytes);
    std::vector<std::uint8_t> bulk(bytes);
    std::vector<std::uint8_t> back(bytes);
    for (std::size_t i = 0; i < count; ++i) {
        ice::encrypt_block(key, plain + 8 * i, single.data() + 8 * i);
        std::uint8_t in_place[8];
        std::memcpy(in_place, plain + 8 * i, 8);
        ice::encrypt_block(key, in_place, in_place);
        check(std::memcmp(in_place, single.data() + 8 * i, 8) == 0);
        ice::decrypt_block(key, single.data() + 8 * i, back.data() + 8 * i);
    }
    check(bytes == 0 || std::memcmp(back.data(), plain, bytes) == 0);

    ice::encrypt_blocks(key, plain, bulk.data(), count);
    check(bulk == single);
    ice::decrypt_blocks(key, bulk.data(), bulk.data(), count);
    check(bytes == 0 || std::memcmp(bulk.data(), plain, bytes) == 0);

    // The other direction first: encryption inverts decryption too.
    ice::decrypt_blocks(key, plain, back.data(), count);
    ice::encrypt_blocks(key, back.data(), back.data(), count);
    check(bytes == 0 || std::memcmp(back.data(), plain, bytes) == 0);

    ice::destroy_key(key);
    return 0;
}
