// SPDX-License-Identifier: BSD-2-Clause
//
// The first create_key of a process builds the S-box table even when its allocation fails.
// This must be the only test in its binary: it needs a process that has made no key yet.
#include <gtest/gtest.h>

#include "alloc_hooks.hpp"
#include "ice/ice.hpp"
#include "sboxes.hpp"

namespace {

using ice::detail::sbox_table;

TEST(FirstCreateKey, BuildsTheTableEvenWhenMemoryRunsOut) {
    ASSERT_EQ(ice::detail::sboxes_ready.load(), 0) << "a key was made before this test";
    ASSERT_EQ(sbox_table.box[0][1], 0U);

    alloc_hooks::fail_nothrow_after(0);
    EXPECT_EQ(ice::create_key(0), nullptr);
    EXPECT_NE(ice::detail::sboxes_ready.load(), 0);
    EXPECT_EQ(sbox_table.box[0][1], 0x00041842U);
    EXPECT_EQ(sbox_table.box[3][1023], 0x40080080U);

    // A later key does not build the table again.
    const std::uint32_t entry = sbox_table.box[2][7];
    sbox_table.box[2][7] = 0xdeadbeef;
    ice::IceKey* key = ice::create_key(0);
    EXPECT_NE(key, nullptr);
    EXPECT_EQ(sbox_table.box[2][7], 0xdeadbeefU);
    sbox_table.box[2][7] = entry;
    ice::destroy_key(key);
}

}  // namespace
