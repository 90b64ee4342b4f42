// SPDX-License-Identifier: BSD-2-Clause
//
// What the operations leave on the stack: they run on a stack of the test's own (makecontext),
// and afterwards the test searches that memory for the key-derived values they hold while they
// run (the key words and the subkeys being assembled in set_key, the round constants of the
// computing bulk paths) and for the blocks of a bulk call's tail, which those paths process in
// scratch. None may be there. Compilers keep some of these values in registers only, depending on
// the optimiser; whatever reaches memory must be wiped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bulk_paths.hpp"
#include "byte_slices.hpp"
#include "ice/ice.hpp"
#include "keys.hpp"

#if defined(__linux__) && !defined(ZQR_SANITIZED)
#define ICE_OWN_STACK 1
#include <ucontext.h>
#endif

namespace {

using testing_support::Bytes;
using testing_support::key_length;
using testing_support::KeyPtr;
using testing_support::make_key;
using testing_support::random_bytes;

#if defined(ICE_OWN_STACK)

constexpr std::size_t STACK_BYTES = std::size_t{256} * 1024;

// The work to run and where to come back to.
struct Call {
    void (*work)(void*);
    void* argument;
    ucontext_t caller;
};

Call* current_call = nullptr;

void run_current_call() {
    current_call->work(current_call->argument);
}

// Runs work(argument) on a fresh stack of STACK_BYTES zero bytes and returns that stack's bytes as
// the work left them.
Bytes stack_after(void (*work)(void*), void* argument) {
    Bytes stack(STACK_BYTES, 0);
    Call call{work, argument, {}};
    ucontext_t callee{};
    EXPECT_EQ(getcontext(&callee), 0);
    callee.uc_stack.ss_sp = stack.data();
    callee.uc_stack.ss_size = stack.size();
    callee.uc_link = &call.caller;
    makecontext(&callee, run_current_call, 0);
    current_call = &call;
    EXPECT_EQ(swapcontext(&call.caller, &callee), 0);
    current_call = nullptr;
    return stack;
}

bool contains(const Bytes& haystack, const void* needle, std::size_t size) {
    const auto* first = static_cast<const std::uint8_t*>(needle);
    return std::search(haystack.begin(), haystack.end(), first, first + size) != haystack.end();
}

// The key words of one key unit, as set_key holds them, in every state they pass through: loaded,
// then after each pass of 120 rotations (each rotates right within 16 bits, the bit that leaves
// coming back complemented at the top).
std::vector<std::array<std::uint16_t, 4>> key_word_states(const std::uint8_t* unit) {
    std::array<std::uint16_t, 4> words{};
    for (std::size_t i = 0; i < 4; ++i) {
        words[3 - i] = static_cast<std::uint16_t>((unit[2 * i] << 8) | unit[2 * i + 1]);
    }
    std::vector<std::array<std::uint16_t, 4>> states = {words};
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint16_t& word : words) {
            for (int step = 0; step < 120; ++step) {
                const auto bit = static_cast<std::uint16_t>(word & 1U);
                word = static_cast<std::uint16_t>((word >> 1) | ((bit ^ 1U) << 15));
            }
        }
        states.push_back(words);
    }
    return states;
}

struct SetKeyCall {
    ice::IceKey* key;
    const std::uint8_t* key_bytes;
};

TEST(StackWipe, SetKeyLeavesNeitherKeyWordsNorSubkeys) {
    for (const std::int32_t level : {0, 1, 2}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const Bytes key_bytes = random_bytes(key_length(level));
        const KeyPtr key(ice::create_key(level));
        ASSERT_TRUE(key);
        SetKeyCall call{key.get(), key_bytes.data()};
        const Bytes stack = stack_after(
            [](void* argument) {
                const auto* c = static_cast<SetKeyCall*>(argument);
                ice::set_key(c->key, c->key_bytes);
            },
            &call);
        for (std::size_t unit = 0; unit * 8 < key_bytes.size(); ++unit) {
            for (const auto& state : key_word_states(key_bytes.data() + 8 * unit)) {
                EXPECT_FALSE(contains(stack, state.data(), sizeof state))
                    << "key words of unit " << unit << " left on the stack";
            }
        }
        for (std::int32_t i = 0; i < key->rounds; ++i) {
            EXPECT_FALSE(contains(stack, &key->schedule[i], sizeof(ice::IceSubkey)))
                << "subkey " << i << " left on the stack";
        }
    }
}

struct BulkCall {
    ice::detail::SimdPath path;
    bool decrypt;
    const ice::IceKey* key;
    const std::uint8_t* in;
    std::uint8_t* out;
    std::size_t count;
};

void run_bulk(void* argument) {
    const auto* c = static_cast<BulkCall*>(argument);
    auto* crypt = c->decrypt ? ice::detail::decrypt_blocks_on : ice::detail::encrypt_blocks_on;
    crypt(c->path, c->key, c->in, c->out, c->count);
}

// Every computing path this machine has, both ways, at a level whose constants a call holds at
// once and at one that takes them in two parts, over a whole step and a tail of three blocks.
TEST(StackWipe, ComputingPathsLeaveNeitherRoundConstantsNorTheTail) {
    bool ran = false;
    for (const ice::detail::SimdPath path : ice::detail::ALL_PATHS) {
        if (!ice::detail::path_is_table_free(path) || !ice::detail::path_supported(path)) {
            continue;
        }
        ran = true;
        for (const std::int32_t level : {0, 5}) {
            for (const bool decrypt : {false, true}) {
                SCOPED_TRACE(std::string(ice::detail::path_name(path)) + " level " +
                             std::to_string(level) + (decrypt ? " decrypt" : " encrypt"));
                const KeyPtr key = make_key(level, random_bytes(key_length(level)));
                ASSERT_TRUE(key);
                const std::size_t count = ice::detail::blocks_per_step(path) + 3;
                const Bytes in = random_bytes(8 * count);
                Bytes out(in.size());
                BulkCall call{path, decrypt, key.get(), in.data(), out.data(), count};
                const Bytes stack = stack_after(run_bulk, &call);
                for (std::int32_t i = 0; i < key->rounds; ++i) {
                    const auto constants = ice::detail::slices::round_constants(key->schedule[i]);
                    EXPECT_FALSE(contains(stack, &constants, sizeof constants))
                        << "the constants of round " << i << " left on the stack";
                }
                for (std::size_t block = count - 3; block < count; ++block) {
                    EXPECT_FALSE(contains(stack, in.data() + 8 * block, 8))
                        << "input block " << block << " left on the stack";
                    EXPECT_FALSE(contains(stack, out.data() + 8 * block, 8))
                        << "output block " << block << " left on the stack";
                }
            }
        }
    }
    if (!ran) {
        GTEST_SKIP() << "this processor has none of the computing bulk paths";
    }
}

#else

TEST(StackWipe, NeedsAStackOfItsOwn) {
    GTEST_SKIP() << "the test runs the operations on a stack of its own with makecontext, which "
                    "it does only on Linux and not under the sanitizers";
}

#endif

}  // namespace
