// SPDX-License-Identifier: BSD-2-Clause
//
// The C interface's handles: ice_key_free leaves nothing of the key in what it gives back, and
// ice_key_new gives back what it took when memory runs out.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "alloc_hooks.hpp"
#include "ice/ice.h"

namespace {

TEST(CInterfaceFree, WipesTheScheduleBeforeRelease) {
    ice_key* key = nullptr;
    ASSERT_EQ(ice_key_new(&key, 2), ICE_OK);
    const std::vector<std::uint8_t> key_bytes(16, 0xa5);
    ASSERT_EQ(ice_key_set(key, key_bytes.data(), key_bytes.size()), ICE_OK);

    alloc_hooks::start_recording();
    ice_key_free(key);
    alloc_hooks::stop_recording();

    const auto released = alloc_hooks::releases();
    ASSERT_EQ(released.size(), 3U) << "schedule, key record and handle";
    EXPECT_EQ(released[0].size, 96U * 4);
    EXPECT_TRUE(released[0].all_zero) << "schedule released unwiped";
    EXPECT_TRUE(released[1].leading_zero) << "size and rounds not reset";
    for (const auto& release : released) {
        EXPECT_TRUE(release.guards_intact);
    }
}

TEST(CInterfaceNew, OutOfMemoryIsACodeAndHoldsNothing) {
    // The handle, the key record and the schedule are allocated in turn; each may fail.
    for (const int successes : {0, 1, 2}) {
        SCOPED_TRACE(std::to_string(successes) + " allocations succeed");
        const std::size_t releases_before = alloc_hooks::total_releases();
        const std::size_t allocations_before = alloc_hooks::nothrow_allocations();
        alloc_hooks::fail_nothrow_after(successes);
        ice_key* untouched = nullptr;
        EXPECT_EQ(ice_key_new(&untouched, 1), ICE_E_MEMORY);
        EXPECT_EQ(untouched, nullptr);
        const std::size_t made = alloc_hooks::nothrow_allocations() - allocations_before;
        EXPECT_EQ(made, static_cast<std::size_t>(successes) + 1);
        EXPECT_EQ(alloc_hooks::total_releases() - releases_before,
                  static_cast<std::size_t>(successes));
    }
    ice_key* key = nullptr;
    ASSERT_EQ(ice_key_new(&key, 1), ICE_OK);
    ice_key_free(key);
}

}  // namespace
