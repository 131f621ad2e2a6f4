/*
 * Exercises a registry that hands out a limited number of places per key, mostly with one fresh
 * RequestSerializer per test. A demand through lock() or lockSafe() yields a shared entry that
 * serves as the ticket for the later unlock(); when no place comes free in time, lock() throws and
 * lockSafe() returns null. Single-threaded checks pass a wait of 0 so that a full key answers at
 * once, while blocking demands run in std::async threads and are watched through their futures.
 * The size and the diagnostics text show from outside whether entries and their counts are dropped
 * again.
 */
#include "commons/requestserializer/RequestSerializer.h"

#include "support/DiagnosticsCapture.h"
#include "support/WaitHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <thread>
#include <vector>

using qorvel::commons::qvManualClock;
using qorvel::requestserializer::RequestSerializer;
using qorvel::requestserializer::RequestSerializerEntry;
using qorvel::requestserializer::RequestSerializerTimeoutException;

namespace {

// True when the future has not finished within a short real-time look.
template <class T>
bool stillWaiting(std::future<T>& f) {
    // The look is one-sided: a thread that has not started yet also counts as waiting, so true
    // means only that no result came within 50 ms.
    return f.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
}

}  // namespace

// For {3, 1, 3} the first demand creates the entry with limit 3, the next two succeed although
// they pass 1, and the fourth gets null.
TEST(RequestSerializer, HoldersPerKeyUpToTheLimitOfTheFirstDemand) {
    struct Case {
        int32_t maxLocks;
        int32_t laterMaxLocks;  // ignored while the entry exists
        int heldAtOnce;
    };
    for (const Case& c : std::vector<Case>{{1, 5, 1}, {3, 1, 3}, {2, 2, 2}}) {
        SCOPED_TRACE(c.maxLocks);
        RequestSerializer rs;
        std::vector<std::shared_ptr<RequestSerializerEntry>> held;
        for (int i = 0; i < c.heldAtOnce; ++i) {
            auto e = rs.lockSafe("k", i == 0 ? c.maxLocks : c.laterMaxLocks, 0);
            ASSERT_NE(e, nullptr);
            held.push_back(e);
        }
        EXPECT_EQ(held[0]->getMaxLocks(), c.maxLocks);
        EXPECT_EQ(rs.lockSafe("k", c.laterMaxLocks, 0), nullptr);
        // Another key never waits for this one.
        auto other = rs.lockSafe("other", 1, 0);
        ASSERT_NE(other, nullptr);
        rs.unlock(other);
        for (auto& e : held)
            rs.unlock(e);
        // The entry leaves the registry with its last holder, which is what lets a later demand
        // set a new limit.
        EXPECT_EQ(rs.size(), 0u);
    }
}

TEST(RequestSerializer, EveryNewKeyGetsItsOwnLimitAndCounts) {
    // Keys come and go, so that the entries of earlier keys are retired and made anew.
    RequestSerializer rs;
    for (int i = 0; i < 200; ++i) {
        const std::string key = "key" + std::to_string(i);
        // Limits cycle 1, 2, 3, 1 and so on, so neighbouring keys differ and a limit or count
        // carried over from a retired entry would show in the dump.
        const int32_t max = i % 3 + 1;
        std::vector<std::shared_ptr<RequestSerializerEntry>> held;
        for (int32_t h = 0; h < max; ++h)
            held.push_back(rs.lockSafe(key, max, 0));
        // Asking with 9 would succeed if the limit of the current demand counted instead of the
        // stored one.
        EXPECT_EQ(rs.lockSafe(key, 9, 0), nullptr) << key;
        std::string dump;
        rs.getDiagnosticsInfo(dump, 0);
        // The owner count equals the limit again, so the refused demand has withdrawn itself from
        // it.
        EXPECT_NE(dump.find("Entry for " + key + ". " + std::to_string(max) + " out of max " +
                            std::to_string(max) +
                            " locks held. Owner threads:" + std::to_string(max) + ". \n"),
                  std::string::npos)
            << dump;
        for (auto& e : held) {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->getIDParam(), key);
            rs.unlock(e);
        }
        EXPECT_EQ(rs.size(), 0u);
    }
}

// The 60 s wait is far longer than the 50 ms look, so the waiter's success comes from the unlock
// and not from a race with its timeout.
TEST(RequestSerializer, AWaiterGetsTheFreedPlace) {
    RequestSerializer rs;
    auto first = rs.lock("a", 1, 0);
    auto waiter = std::async(std::launch::async, [&] { return rs.lockSafe("a", 1, 60000); });
    EXPECT_TRUE(stillWaiting(waiter));
    rs.unlock(first);
    auto got = waiter.get();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got, first);  // the same entry: it had an owner waiting
    rs.unlock(got);
    EXPECT_EQ(rs.size(), 0u);
}

// Time moves only through advance(), so the 5000 ms limit can be met exactly: 4999 leaves the
// waiter blocked and one more millisecond ends it. The first look also gives both threads time to
// begin their waits before the clock moves; a wait begun later would be measured from the later
// time.
TEST(RequestSerializer, WaitsEndOnTheInjectedSteadyClock) {
    auto clock = std::make_shared<qvManualClock>(0, 1000);
    RequestSerializer rs(clock);
    auto holder = rs.lock("a", 1, 0);
    auto safe = std::async(std::launch::async, [&] { return rs.lockSafe("a", 1, 5000); });
    auto raising = std::async(std::launch::async, [&] { (void)rs.lock("a", 1, 5000); });
    EXPECT_TRUE(stillWaiting(safe));
    clock->advance(4999);
    EXPECT_TRUE(stillWaiting(safe));
    clock->advance(1);
    EXPECT_EQ(safe.get(), nullptr);
    try {
        raising.get();
        ADD_FAILURE() << "no exception";
    } catch (const RequestSerializerTimeoutException& e) {
        EXPECT_STREQ(e.what(), "Unable to obtain lock for a");
    }
    rs.unlock(holder);
}

// With the clock at 5000, adding either wait to the current time exceeds int64_t. A wrapped sum
// would be a deadline in the past and end the wait at once.
TEST(RequestSerializer, TheLongestWaitBlocksInsteadOfOverflowing) {
    for (int64_t wait :
         {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max() - 1}) {
        auto clock = std::make_shared<qvManualClock>(0, 5000);
        RequestSerializer rs(clock);
        auto holder = rs.lock("a", 1, 0);
        auto waiter = std::async(std::launch::async, [&] { return rs.lockSafe("a", 1, wait); });
        EXPECT_TRUE(stillWaiting(waiter));
        clock->advance(std::numeric_limits<int64_t>::max() / 2);
        EXPECT_TRUE(stillWaiting(waiter));
        // The holder must go before get(), because nothing else ends this wait.
        rs.unlock(holder);
        auto got = waiter.get();
        ASSERT_NE(got, nullptr);
        rs.unlock(got);
    }
    // The same on the system clock, whose waits work in finer units.
    RequestSerializer rs;
    auto holder = rs.lock("a", 1, 0);
    auto waiter = std::async(std::launch::async, [&] {
        // Converting this many milliseconds to a finer unit already overflows 64 bits, before a
        // start time is added.
        return rs.lockSafe("a", 1, std::numeric_limits<int64_t>::max());
    });
    EXPECT_TRUE(stillWaiting(waiter));
    rs.unlock(holder);
    auto got = waiter.get();
    ASSERT_NE(got, nullptr);
    rs.unlock(got);
}

// With a limit of 0 or -1, zero holders already fill the entry, so even the first demand fails.
// Each limit has its own key because an existing entry would keep the first one.
TEST(RequestSerializer, NoPlaceAtAllRefusesAndKeepsTheEntry) {
    auto clock = std::make_shared<qvManualClock>(0, 0);
    RequestSerializer rs(clock);
    for (int32_t maxLocks : {0, -1}) {
        const std::string key = "k" + std::to_string(maxLocks);
        EXPECT_EQ(rs.lockSafe(key, maxLocks, 0), nullptr);
        EXPECT_THROW((void)rs.lock(key, maxLocks, 0), RequestSerializerTimeoutException);
    }
    // The entries stay listed with both counts at 0, unlike those whose last holder has unlocked.
    std::string dump;
    rs.getDiagnosticsInfo(dump, 0);
    EXPECT_NE(dump.find("   Entry for k0. 0 out of max 0 locks held. Owner threads:0. \n"),
              std::string::npos);
    EXPECT_NE(dump.find("   Entry for k-1. 0 out of max -1 locks held. Owner threads:0. \n"),
              std::string::npos);
}

TEST(RequestSerializer, DiagnosticsDump) {
    RequestSerializer rs;
    auto a = rs.lock("a", 2, 0);
    std::string dump;
    rs.getDiagnosticsInfo(dump, 0);
    EXPECT_EQ(dump,
              "===Diag info for RequestSerializer\n"
              "   Entry for a. 1 out of max 2 locks held. Owner threads:1. \n"
              "===End of diag info for RequestSerializer\n");
    rs.unlock(a);
    // Indent 1 shifts the lines by three spaces; at indent 0 the entry line is already one such
    // step deeper than its header.
    dump.clear();
    rs.getDiagnosticsInfo(dump, 1);
    EXPECT_EQ(dump,
              "   ===Diag info for RequestSerializer\n"
              "   ===End of diag info for RequestSerializer\n");
}

TEST(RequestSerializer, ASecondUnlockIsReportedAndLeavesANewerEntryAlone) {
    norvane::testsupport::DiagnosticsCapture capture;
    RequestSerializer rs;
    auto old = rs.lock("a", 1, 0);
    rs.unlock(old);
    // The variable old still owns its entry, so the new one cannot reuse that address and the
    // pointer comparison is meaningful.
    auto newer = rs.lock("a", 1, 0);
    ASSERT_NE(newer, old);
    rs.unlock(old);  // the caller's stale ticket: reported, freed memory never touched
    const std::string text = capture.text();
    EXPECT_NE(text.find("INTERNALERROR:Called an unlock for a RequestSerializerEntry that was not "
                        "locked"),
              std::string::npos)
        << text;
    // The first unlock took the owner count from 1 to 0 and the second took it to -1.
    EXPECT_NE(text.find("INTERNALERROR:Entry.gNoOfOwnerThreads was -1"), std::string::npos) << text;
    // Both entries have the key "a", so removal by key alone would have dropped the newer one
    // here.
    EXPECT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs.lockSafe("a", 1, 0), nullptr);  // the newer entry still holds
    rs.unlock(newer);
    EXPECT_EQ(rs.size(), 0u);
}

// Eight threads walk five keys from staggered starts; threads 0 and 5, for instance, begin on the
// same key.
TEST(RequestSerializer, ManyThreadsNeverExceedTheLimit) {
    RequestSerializer rs;
    constexpr int kKeys = 5;
    constexpr int kMax = 2;
    std::atomic<int> inside[kKeys] = {};
    std::atomic<bool> exceeded{false};
    std::atomic<int> obtained{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                int k = (t + i) % kKeys;
                // A wakeup that got lost would surface as a null after 10 s and leave the total
                // below 3200.
                auto e = rs.lockSafe("key" + std::to_string(k), kMax, 10000);
                if (!e)
                    continue;
                obtained.fetch_add(1);
                // fetch_add returns the count before this thread, so adding 1 gives the holders
                // including it.
                if (inside[k].fetch_add(1) + 1 > kMax)
                    exceeded = true;
                std::this_thread::yield();
                // The count drops before the unlock; the other way round, a successor could be
                // counted together with the leaving holder and the limit would seem exceeded.
                inside[k].fetch_sub(1);
                rs.unlock(e);
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_FALSE(exceeded.load());
    EXPECT_EQ(obtained.load(), 8 * 400);
    EXPECT_EQ(rs.size(), 0u);
}

TEST(RequestSerializer, TheProcessRegistryIsOne) {
    EXPECT_EQ(&RequestSerializer::getObj(), &RequestSerializer::getObj());
    auto e = RequestSerializer::getObj().lock("process", 1, 0);
    RequestSerializer::getObj().unlock(e);
}
