// SPDX-License-Identifier: BSD-2-Clause
//
// What the JavaScript module calls beyond ice/ice.h, which the WebAssembly exports as it is, and
// what the library needs of this C++ runtime.

#include <cstdint>
#include <cstdlib>
#include <new>

#include "ice/ice.h"

// ice_key_new with the handle as the result, since JavaScript has no address to pass for it: the
// key's address, positive because the module's memory stops at 2 GiB, or the negative error code.
extern "C" std::int32_t ice_wasm_key_new(int level) {
    ice_key* key = nullptr;
    const int code = ice_key_new(&key, level);
    return code == ICE_OK ? static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(key)) : code;
}

// The library takes a null result of new (std::nothrow) for want of memory, but emscripten's C++
// runtime, built without exceptions, aborts there instead. These return null, as the standard
// says, from the same malloc that the runtime's operator delete frees into.
void* operator new(std::size_t size, const std::nothrow_t& /*unused*/) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t& /*unused*/) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
