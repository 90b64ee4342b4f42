// A program outside the project, built against the installed library.
#include <ice/ice.hpp>

#include <cstdio>
#include <cstring>

// Known answer at level 0: the all-zero block under these key bytes must encrypt to expected, and
// decrypting in place must give zeros again. The exit status is 0 only when both hold.
int main() {
    const std::uint8_t key_bytes[8] = {0x9e, 0x27, 0xc4, 0x5d, 0x83, 0xb1, 0x16, 0xe8};
    const std::uint8_t expected[8] = {0x67, 0x07, 0x09, 0x96, 0x86, 0xf0, 0x84, 0x32};
    std::uint8_t block[8] = {};
    ice::IceKey* key = ice::create_key(0);
    // Exits with 1 before the key is used.
    if (key == nullptr) {
        return 1;
    }
    ice::set_key(key, key_bytes);
    ice::encrypt_block(key, block, block);
    const bool encrypted = std::memcmp(block, expected, 8) == 0;
    ice::decrypt_block(key, block, block);
    // The key is released before the check; the comparison only reads block.
    ice::destroy_key(key);
    const std::uint8_t zeros[8] = {};
    const bool decrypted = std::memcmp(block, zeros, 8) == 0;
    std::printf("consumer: %s\n", encrypted && decrypted ? "ok" : "wrong result");
    return encrypted && decrypted ? 0 : 1;
}
