// SPDX-License-Identifier: BSD-2-Clause
//
// destroy_key must leave nothing of the key in memory it gives back, and create_key must give
// back what it took when memory runs out. The replaced allocation functions see each block at
// the moment of its release.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "alloc_hooks.hpp"
#include "ice/ice.hpp"
#include "sboxes.hpp"

namespace {

// Schedule size in 32-bit words: 24 at level 0 and 96 at level 2, so the released blocks are 96
// and 384 bytes.
TEST(DestroyKey, WipesScheduleSizeAndRoundsBeforeRelease) {
    struct Case {
        std::int32_t level;
        std::size_t schedule_words;
    };
    // Fixed seed. OR-ing in 1 makes every key byte nonzero, and the assert below checks that the
    // first subkey is nonzero, so an all-zero release shows a real wipe.
    std::mt19937 rng(7);
    for (const Case c : {Case{0, 24}, Case{2, 96}}) {
        SCOPED_TRACE("level " + std::to_string(c.level));
        ice::IceKey* key = ice::create_key(c.level);
        ASSERT_NE(key, nullptr);
        std::vector<std::uint8_t> key_bytes(8 * static_cast<std::size_t>(key->size));
        for (auto& byte : key_bytes) {
            byte = static_cast<std::uint8_t>(rng() | 1U);
        }
        ice::set_key(key, key_bytes.data());
        ASSERT_NE(key->schedule[0].xor_a | key->schedule[0].salt, 0U);

        // Recording covers only destroy_key, so the releases are exactly its own: first the
        // schedule, then the record.
        alloc_hooks::start_recording();
        ice::destroy_key(key);
        alloc_hooks::stop_recording();

        const auto released = alloc_hooks::releases();
        ASSERT_EQ(released.size(), 2U);
        EXPECT_EQ(released[0].size, c.schedule_words * 4);
        EXPECT_TRUE(released[0].all_zero) << "schedule released unwiped";
        EXPECT_TRUE(released[0].guards_intact) << "wipe wrote outside the schedule";
        EXPECT_EQ(released[1].size, sizeof(ice::IceKey));
        // The record's leading bytes, which hold size and rounds, must be zero when it is
        // released.
        EXPECT_TRUE(released[1].leading_zero) << "size and rounds not reset";
        EXPECT_TRUE(released[1].guards_intact);
    }
}

TEST(DestroyKey, RecordWithoutScheduleReleasesOnlyTheRecord) {
    // A hand-built record whose schedule pointer is null; only the record itself may be released,
    // and wiped.
    auto* key = new ice::IceKey{1, 0, nullptr};
    alloc_hooks::start_recording();
    ice::destroy_key(key);
    alloc_hooks::stop_recording();
    const auto released = alloc_hooks::releases();
    ASSERT_EQ(released.size(), 1U);
    EXPECT_TRUE(released[0].all_zero);
}

// A null key must release nothing.
TEST(DestroyKey, IgnoresNull) {
    alloc_hooks::start_recording();
    ice::destroy_key(nullptr);
    alloc_hooks::stop_recording();
    EXPECT_TRUE(alloc_hooks::releases().empty());
}

TEST(CreateKey, OutOfMemoryGivesNullAndHoldsNothing) {
    // With 0 successes the record's allocation fails. With 1 the record succeeds and the schedule
    // fails, so the record must be released again: one release, two attempts.
    for (const int successes : {0, 1}) {
        SCOPED_TRACE(successes == 0 ? "record allocation fails" : "schedule allocation fails");
        const std::size_t releases_before = alloc_hooks::total_releases();
        const std::size_t allocations_before = alloc_hooks::nothrow_allocations();
        alloc_hooks::fail_nothrow_after(successes);
        EXPECT_EQ(ice::create_key(2), nullptr);
        const std::size_t made = alloc_hooks::nothrow_allocations() - allocations_before;
        EXPECT_EQ(made, static_cast<std::size_t>(successes) + 1);
        EXPECT_EQ(alloc_hooks::total_releases() - releases_before,
                  static_cast<std::size_t>(successes));
        // A failed creation must leave the S-box table marked ready.
        EXPECT_NE(ice::detail::sboxes_ready.load(), 0);
    }
    // Once the failures are over, an ordinary creation has to succeed.
    ice::IceKey* key = ice::create_key(2);
    EXPECT_NE(key, nullptr);
    ice::destroy_key(key);
}

// ice::Key destroys its key, wiped, when another key is moved onto it and when it ends.
TEST(Key, WipesItsKeyWhenReplacedAndWhenItEnds) {
    struct Case {
        const char* name;
        bool replaced;
    };
    // Replaced: recording stops right after the move, so only the level-2 key's two releases are
    // seen. Ended: recording runs to the end of the scope, where key (declared last) goes first,
    // then replacement, giving four releases.
    for (const Case c : {Case{"replaced", true}, Case{"ended", false}}) {
        SCOPED_TRACE(c.name);
        {
            ice::Key replacement(0);
            ice::Key key(2);
            // 16 bytes fit level 2. The fill value 0xa5 is nonzero, so a wiped schedule is told
            // apart from an unwiped one.
            ASSERT_TRUE(key.set(std::vector<std::uint8_t>(16, 0xa5)));
            alloc_hooks::start_recording();
            if (c.replaced) {
                key = std::move(replacement);
                alloc_hooks::stop_recording();
            }
        }
        alloc_hooks::stop_recording();
        const auto released = alloc_hooks::releases();
        ASSERT_GE(released.size(), 2U) << "the key was not released";
        // 96 words of 4 bytes: the level-2 schedule.
        EXPECT_EQ(released[0].size, 96U * 4);
        EXPECT_TRUE(released[0].all_zero) << "schedule released unwiped";
        EXPECT_TRUE(released[1].leading_zero) << "size and rounds not reset";
        // Ending, the replacement goes too: the Key that was moved from holds nothing.
        EXPECT_EQ(released.size(), c.replaced ? 2U : 4U);
    }
}

}  // namespace
