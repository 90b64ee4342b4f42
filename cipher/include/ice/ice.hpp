// SPDX-License-Identifier: BSD-2-Clause
//
// ICE block cipher: 64-bit blocks, every level. Level 0 (or below) is Thin-ICE with an 8-byte key
// and 8 rounds; level n >= 1 has an 8n-byte key and 16n rounds.
//
// Blocks are 8 bytes at any address. The operations check neither null pointers nor lengths,
// except that destroy_key ignores a null key. The module starts no threads; once a key is
// scheduled, the block operations only read it, so several threads may run them on one key at
// once.
//
// Timing. set_key neither branches on the key nor reads memory at an address that depends on
// it. encrypt_blocks and decrypt_blocks do neither with the key or the data on every x86-64
// processor with AVX2: they take a path that computes the S-boxes instead of reading tables
// (avx512-gfni, avx2-gfni, avx512-tower or avx2-tower, the fastest the processor has), and the
// blocks of a call short of a whole step go through one step of the same path in scratch memory
// that is wiped afterwards. Elsewhere, and with ICE_SIMD naming a table path, the bulk operations
// read S-box tables at addresses that depend on the data, as encrypt_block and decrypt_block
// always do, so their timing may leak the key and the data through the cache. On 64-bit ARM the
// table-free path neon-tower is taken only when ICE_SIMD names it, and in WebAssembly so is
// wasm-tower.
//
// Paths. As an aid for testing and benchmarking, the environment variable ICE_SIMD, read once at
// the first bulk call, names the path the bulk operations take: `portable`, `avx2`, `avx512`
// (the table paths: the portable loop and the gather paths), `avx2-tower`, `avx512-tower`,
// `avx2-gfni`, `avx512-gfni`, `neon-tower` or `wasm-tower`. A named path the processor has is
// taken even if a faster one is there; one it lacks gives the default; any other value is
// ignored. The bytes are the same on every path.
//
// Two ways to use it: the plain functions on an IceKey, and ice::Key, which owns its IceKey, takes
// byte spans and checks their lengths. The header needs C++17; no exception leaves it. The plain
// functions are what the shared library exports (ICE_API, see api.h); ice::Key is inline over
// them, so it works the same with the static and the shared library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "api.h"

namespace ice {

// One round's subkey; each word holds 20 significant bits once the key is scheduled.
struct IceSubkey {
    std::uint32_t xor_a;
    std::uint32_t xor_b;
    std::uint32_t salt;
};

struct IceKey {
    std::int32_t size;    // key length in 8-byte units
    std::int32_t rounds;  // 8 at level 0, 16n at level n; also the length of schedule
    IceSubkey* schedule;  // subkey i serves round i
};

// Returns a key whose schedule is zeroed but not yet set, or null when memory runs out or the
// level is above 134,217,727 (its round count would not fit in 32 bits). Thread-safe.
ICE_API IceKey* create_key(std::int32_t level);

// Schedules the key from 8 * key->size bytes. May be called again to replace the schedule.
ICE_API void set_key(IceKey* key, const std::uint8_t* key_bytes);

// `in` and `out` may be the same 8 bytes.
ICE_API void encrypt_block(const IceKey* key, const std::uint8_t* in, std::uint8_t* out);
ICE_API void decrypt_block(const IceKey* key, const std::uint8_t* in, std::uint8_t* out);

// ECB over `count` consecutive blocks: the same bytes as the single-block operation applied to
// each block in turn. `in` and `out` may be equal but must not otherwise overlap.
ICE_API void encrypt_blocks(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                            std::size_t count);
ICE_API void decrypt_blocks(const IceKey* key, const std::uint8_t* in, std::uint8_t* out,
                            std::size_t count);

// Wipes the schedule, size and rounds, then releases the key. A null key is ignored.
ICE_API void destroy_key(IceKey* key);

// Key length in bytes: 8 * size.
ICE_API std::int32_t key_size(const IceKey* key);

// Block length in bytes: 8 at every level.
ICE_API std::int32_t block_size();

// Bytes the caller owns, as an address and a length; what ice::Key's operations take. Made from
// an address and a length, from a C array, or from any contiguous container of std::uint8_t with
// data() and size(): std::array, std::vector, and std::span where the standard library has it.
// Byte is std::uint8_t, or const std::uint8_t for bytes that are only read.
template <typename Byte>
class ByteSpan {
    template <typename Container>
    using Viewable = std::enable_if_t<
        !std::is_same_v<std::remove_cv_t<Container>, ByteSpan> &&
        std::is_convertible_v<decltype(std::declval<Container&>().data()), Byte*> &&
        std::is_convertible_v<decltype(std::declval<Container&>().size()), std::size_t>>;

  public:
    constexpr ByteSpan() noexcept = default;
    constexpr ByteSpan(Byte* data, std::size_t size) noexcept : data_(data), size_(size) {}
    template <std::size_t N>
    constexpr ByteSpan(Byte (&array)[N]) noexcept : data_(array), size_(N) {}
    template <typename Container, typename = Viewable<Container>>
    constexpr ByteSpan(Container& container) noexcept
        : data_(container.data()), size_(container.size()) {}
    template <typename Container, typename = Viewable<const Container>>
    constexpr ByteSpan(const Container& container) noexcept
        : data_(container.data()), size_(container.size()) {}

    constexpr Byte* data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }

  private:
    Byte* data_ = nullptr;
    std::size_t size_ = 0;
};

// A key that owns its IceKey and destroys it, wiping the schedule, when it ends or is assigned
// another. Its operations refuse what the plain functions would take on trust and report a
// refusal by returning false, having written nothing:
// - an empty Key (creation failed, or it was moved from), or one whose key was never set;
// - key bytes that are not key_size() long;
// - a block that is not exactly 8 bytes, or a run of blocks whose length is not a multiple of 8
//   or differs between input and output;
// - a run whose input and output overlap without being the same bytes.
// Like the plain functions, the const operations may run on one Key from several threads.
class Key {
  public:
    // An empty Key.
    Key() noexcept = default;
    // A key of this level, not yet set; empty when create_key returns null.
    explicit Key(std::int32_t level) noexcept : key_(create_key(level)) {}
    ~Key() { destroy_key(key_); }

    Key(Key&& other) noexcept
        : key_(std::exchange(other.key_, nullptr)), set_(std::exchange(other.set_, false)) {}
    Key& operator=(Key&& other) noexcept {
        if (this != &other) {
            destroy_key(key_);
            key_ = std::exchange(other.key_, nullptr);
            set_ = std::exchange(other.set_, false);
        }
        return *this;
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // False for an empty Key.
    explicit operator bool() const noexcept { return key_ != nullptr; }

    // Key length in bytes: 8 at level 0 or below and at level 1, 8n at level n; 0 when empty.
    std::size_t key_size() const noexcept {
        return key_ == nullptr ? 0 : 8 * static_cast<std::size_t>(key_->size);
    }
    // Block length in bytes: 8 at every level.
    static constexpr std::size_t block_size() noexcept { return 8; }

    // Schedules the key from key_size() bytes; may be called again to replace the schedule.
    [[nodiscard]] bool set(ByteSpan<const std::uint8_t> key_bytes) noexcept {
        if (key_ == nullptr || key_bytes.size() != key_size()) {
            return false;
        }
        set_key(key_, key_bytes.data());
        set_ = true;
        return true;
    }

    // One block of 8 bytes; `in` and `out` may be the same bytes.
    [[nodiscard]] bool encrypt_block(ByteSpan<const std::uint8_t> in,
                                     ByteSpan<std::uint8_t> out) const noexcept {
        if (!takes_block(in, out)) {
            return false;
        }
        ice::encrypt_block(key_, in.data(), out.data());
        return true;
    }
    [[nodiscard]] bool decrypt_block(ByteSpan<const std::uint8_t> in,
                                     ByteSpan<std::uint8_t> out) const noexcept {
        if (!takes_block(in, out)) {
            return false;
        }
        ice::decrypt_block(key_, in.data(), out.data());
        return true;
    }

    // ECB over every block of `in`, a whole number of blocks, into `out` of the same length; in
    // place when both are the same bytes. An empty run is accepted and does nothing.
    [[nodiscard]] bool encrypt_blocks(ByteSpan<const std::uint8_t> in,
                                      ByteSpan<std::uint8_t> out) const noexcept {
        if (!takes_blocks(in, out)) {
            return false;
        }
        ice::encrypt_blocks(key_, in.data(), out.data(), in.size() / block_size());
        return true;
    }
    [[nodiscard]] bool decrypt_blocks(ByteSpan<const std::uint8_t> in,
                                      ByteSpan<std::uint8_t> out) const noexcept {
        if (!takes_blocks(in, out)) {
            return false;
        }
        ice::decrypt_blocks(key_, in.data(), out.data(), in.size() / block_size());
        return true;
    }

    // The owned IceKey, for the plain functions; null when empty. The Key still owns it.
    const IceKey* get() const noexcept { return key_; }

  private:
    bool takes_block(ByteSpan<const std::uint8_t> in, ByteSpan<std::uint8_t> out) const noexcept {
        return set_ && in.size() == block_size() && out.size() == block_size();
    }
    bool takes_blocks(ByteSpan<const std::uint8_t> in, ByteSpan<std::uint8_t> out) const noexcept {
        if (!set_ || in.size() % block_size() != 0 || out.size() != in.size()) {
            return false;
        }
        // Integers, because comparing addresses within different objects is unspecified.
        const auto in_start = reinterpret_cast<std::uintptr_t>(in.data());
        const auto out_start = reinterpret_cast<std::uintptr_t>(out.data());
        const bool apart = in_start + in.size() <= out_start || out_start + out.size() <= in_start;
        return in_start == out_start || apart;
    }

    IceKey* key_ = nullptr;
    bool set_ = false;
};

}  // namespace ice
