// SPDX-License-Identifier: BSD-2-Clause
//
// A shared library with ice linked into it, which only position-independent code allows.
#include "icewrap.hpp"

#include <ice/ice.hpp>

bool icewrap_encrypt(const std::uint8_t* key_bytes, std::uint8_t* data, std::size_t size) {
    ice::Key key(0);
    return key.set({key_bytes, 8}) && key.encrypt_blocks({data, size}, {data, size});
}
