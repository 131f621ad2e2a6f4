/*
 * Checks a list of 64-bit integers kept in shards whose size is given to the constructor. Values
 * are appended with add, then reached by one global index through get and set, and compared with a
 * plain vector or worked values. Bounds failures are matched by exact message text, which differs
 * with whether the target shard exists.
 */
#include "commons/inmemmasslist/IMMLIndexedLong.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using qorvel::inmemmasslist::IMMLIndexedLong;

// With no exception the marker text comes back, so a missing failure shows as a string mismatch.
std::string outOfRange(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "(no failure)";
}

IMMLIndexedLong filled(int32_t shardSize, int32_t count) {
    IMMLIndexedLong list(shardSize);
    for (int32_t i = 0; i < count; ++i)
        list.add(i * 10);
    return list;
}

TEST(IMMLIndexedLong, DumpShowsShards) {
    IMMLIndexedLong list(3);
    std::string empty;
    list.debugDump(empty);
    EXPECT_EQ(empty, "\n");
    for (int v : {1, 2, 3, 4})
        list.add(v);
    std::string dump;
    list.debugDump(dump);
    // A shard line gives index, capacity, used count and values; with capacity 3 the fourth value
    // opens shard 1.
    EXPECT_EQ(dump, "   \nShard 0:3 3 | 1 2 3    \nShard 1:3 1 | 4 \n");
}

TEST(IMMLIndexedLong, IndexesAcrossShards) {
    // Power-of-two and other shard sizes take different index arithmetic.
    for (int32_t shard : {1, 3, 8, 10, 1024}) {
        IMMLIndexedLong list(shard);
        std::vector<int64_t> ref;
        std::mt19937_64 rng(static_cast<uint64_t>(shard));
        for (int i = 0; i < 5000; ++i) {
            const auto v = static_cast<int64_t>(rng());
            list.add(v);
            ref.push_back(v);
            if (i % 7 == 0) {
                // Drawn after the push_back, so the divisor is at least 1 even when i is 0.
                const auto at = static_cast<int32_t>(rng() % ref.size());
                list.set(at, -v);
                ref[static_cast<size_t>(at)] = -v;
            }
        }
        ASSERT_EQ(list.size(), 5000);
        for (int32_t i = 0; i < list.size(); ++i)
            ASSERT_EQ(list.get(i), ref[static_cast<size_t>(i)]) << shard << " " << i;
    }
}

TEST(IMMLIndexedLong, OutOfRangeFailsAndChangesNothing) {
    auto list = filled(10, 25);
    EXPECT_EQ(list.size(), 25);
    EXPECT_EQ(list.get(24), 240);
    // Index 25 maps to shard 2, position 5; that shard exists but holds 5 elements, so the
    // shard-level message appears.
    EXPECT_EQ(outOfRange([&] { (void)list.get(25); }),
              "Get on pos 5 in shard failed cause shard has only 5 elements");
    EXPECT_EQ(outOfRange([&] { list.set(25, 1); }),
              "Set on pos 5 in shard failed cause shard has only 5 elements");
    EXPECT_EQ(list.size(), 25);

    auto full = filled(10, 20);
    // Twenty elements fill two shards exactly, so index 20 needs a third shard and the list-level
    // message appears until add creates it.
    EXPECT_EQ(outOfRange([&] { (void)full.get(20); }), "Index 20 out of bounds for length 20");
    full.add(7);
    EXPECT_EQ(full.get(20), 7);

    full.set(3, 99);
    EXPECT_EQ(full.get(3), 99);
    EXPECT_EQ(full.get(2), 20);
    EXPECT_EQ(full.get(4), 40);

    IMMLIndexedLong fresh(10);
    EXPECT_EQ(fresh.size(), 0);
    EXPECT_EQ(outOfRange([&] { (void)fresh.get(0); }), "Index 0 out of bounds for length 0");
    for (int32_t bad : {-1, -10, INT_MIN})
        EXPECT_EQ(outOfRange([&] { (void)list.get(bad); }),
                  "Index " + std::to_string(bad) + " out of bounds for length 25");
}

TEST(IMMLIndexedLong, ShardSizeBelowOneIsRefused) {
    for (int32_t bad : {0, -1, INT_MIN})
        EXPECT_THROW(IMMLIndexedLong{bad}, std::invalid_argument) << bad;
}

}  // namespace
