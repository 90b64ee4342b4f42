// SPDX-License-Identifier: BSD-2-Clause
//
// The C interface: a handle around ice::Key that checks every argument and answers with a code.

#include "ice/ice.h"

#include <cstdint>
#include <new>

#include "bulk_paths.hpp"
#include "ice/ice.hpp"

#ifndef ICE_VERSION_STRING
#error "the build defines ICE_VERSION_STRING"
#endif

// A magic word first, so that a handle that was freed, or never made here, is refused where it
// cheaply can be instead of being taken for a key.
struct ice_key {
    std::uint32_t magic;
    bool set;
    ice::Key key;
};

namespace {

constexpr std::uint32_t LIVE = 0x49434b31;   // "ICK1"
constexpr std::uint32_t FREED = 0x46524545;  // "FREE"

bool live(const ice_key* key) {
    return key->magic == LIVE;
}

// Checks shared by both directions; ICE_OK when the call may go ahead.
int check_blocks(const ice_key* key, const std::uint8_t* in, const std::uint8_t* out,
                 std::size_t length) {
    if (key == nullptr) {
        return ICE_E_NULL;
    }
    if (!live(key)) {
        return ICE_E_BAD_KEY;
    }
    if (!key->set) {
        return ICE_E_NOT_SET;
    }
    if (length % ICE_BLOCK_SIZE != 0) {
        return ICE_E_LENGTH;
    }
    if (length == 0) {
        return ICE_OK;
    }
    if (in == nullptr || out == nullptr) {
        return ICE_E_NULL;
    }
    // Integers, because comparing addresses within different objects is unspecified.
    const auto in_start = reinterpret_cast<std::uintptr_t>(in);
    const auto out_start = reinterpret_cast<std::uintptr_t>(out);
    const bool apart = in_start + length <= out_start || out_start + length <= in_start;
    if (in_start != out_start && !apart) {
        return ICE_E_OVERLAP;
    }
    return ICE_OK;
}

}  // namespace

extern "C" {

int ice_key_new(ice_key** key, int level) {
    if (key == nullptr) {
        return ICE_E_NULL;
    }
    if (level < 0 || level > ICE_MAX_LEVEL) {
        return ICE_E_LEVEL;
    }
    auto* made = new (std::nothrow) ice_key{LIVE, false, ice::Key(level)};
    if (made == nullptr) {
        return ICE_E_MEMORY;
    }
    if (!made->key) {
        delete made;
        return ICE_E_MEMORY;
    }
    *key = made;
    return ICE_OK;
}

int ice_key_set(ice_key* key, const std::uint8_t* bytes, std::size_t length) {
    if (key == nullptr || bytes == nullptr) {
        return ICE_E_NULL;
    }
    if (!live(key)) {
        return ICE_E_BAD_KEY;
    }
    if (length != key->key.key_size()) {
        return ICE_E_KEY_LENGTH;
    }
    if (!key->key.set({bytes, length})) {
        return ICE_E_KEY_LENGTH;
    }
    key->set = true;
    return ICE_OK;
}

int ice_encrypt_blocks(const ice_key* key, const std::uint8_t* in, std::uint8_t* out,
                       std::size_t length) {
    const int checked = check_blocks(key, in, out, length);
    if (checked == ICE_OK && length != 0) {
        ice::encrypt_blocks(key->key.get(), in, out, length / ICE_BLOCK_SIZE);
    }
    return checked;
}

int ice_decrypt_blocks(const ice_key* key, const std::uint8_t* in, std::uint8_t* out,
                       std::size_t length) {
    const int checked = check_blocks(key, in, out, length);
    if (checked == ICE_OK && length != 0) {
        ice::decrypt_blocks(key->key.get(), in, out, length / ICE_BLOCK_SIZE);
    }
    return checked;
}

std::size_t ice_key_size(const ice_key* key) {
    return key == nullptr || !live(key) ? 0 : key->key.key_size();
}

void ice_key_free(ice_key* key) {
    if (key == nullptr || !live(key)) {
        return;
    }
    // The magic goes first, so that a use after this call is refused while the memory still
    // holds it; ice::Key's destructor wipes the schedule.
    key->magic = FREED;
    // The empty assembly may read the whole record, so the store above survives the release.
    __asm__ volatile("" : : "r"(key) : "memory");
    delete key;
}

const char* ice_strerror(int code) {
    switch (code) {
        case ICE_OK:
            return "success";
        case ICE_E_NULL:
            return "a required pointer is null";
        case ICE_E_LEVEL:
            return "the level must be from 0 to 134217727";
        case ICE_E_KEY_LENGTH:
            return "the key bytes are not the level's key length (8 at levels 0 and 1, 8n at "
                   "level n)";
        case ICE_E_LENGTH:
            return "the data length is not a multiple of the 8-byte block";
        case ICE_E_OVERLAP:
            return "input and output overlap without being the same bytes";
        case ICE_E_NOT_SET:
            return "the key was never set";
        case ICE_E_MEMORY:
            return "out of memory";
        case ICE_E_BAD_KEY:
            return "not a live key: freed, or not made by ice_key_new";
        default:
            return "unknown error code";
    }
}

const char* ice_bulk_path(void) {
    return ice::detail::path_name(ice::detail::active_path());
}

const char* ice_version(void) {
    return ICE_VERSION_STRING;
}

}  // extern "C"
