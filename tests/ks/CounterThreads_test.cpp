/*
 * Draws counter values from several threads at once and checks that together they are exactly 1 to
 * 480. One test shares a single provider, which exercises locking inside the object; the other
 * gives each thread its own provider on the same file, so the database has to keep them apart.
 * Both use the same drawing helper and differ in the provider it is handed.
 */
#include <algorithm>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/SQLLiteDataProvider.h"
#include "support/KsTestDir.h"

namespace norvane::ks {
namespace {

using client::SQLLiteDataProvider;

constexpr int kThreads = 8;
constexpr int kPerThread = 60;

// Draws kPerThread values on each of kThreads threads; provider(t) is the store thread t uses.
template <class ProviderFor>
std::vector<int64_t> drawFromThreads(ProviderFor provider) {
    // One list per thread, so drawing needs no lock that would hide races in the provider.
    std::vector<std::vector<int64_t>> drawn(kThreads);
    {
        // The jthreads join when this block ends, so the lists are complete before they are
        // merged.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i)
                    drawn[t].push_back(provider(t).counter());
            });
        }
    }
    std::vector<int64_t> all;
    for (auto& d : drawn)
        all.insert(all.end(), d.begin(), d.end());
    // Threads interleave freely, so order proves nothing. Once sorted, a duplicate or a gap shows
    // up as a difference from 1, 2, 3 and so on.
    std::sort(all.begin(), all.end());
    return all;
}

std::vector<int64_t> oneToN(size_t n) {
    std::vector<int64_t> v(n);
    std::iota(v.begin(), v.end(), 1);
    return v;
}

TEST(CounterThreads, SharedProviderGivesDistinctConsecutiveValues) {
    testsupport::TempDir dir;
    SQLLiteDataProvider p(dir.file("identity.db"));
    auto all = drawFromThreads([&](int) -> SQLLiteDataProvider& { return p; });
    EXPECT_EQ(all, oneToN(kThreads * kPerThread));
    // The stored value must equal the last one drawn, 8 * 60 = 480.
    EXPECT_EQ(p.configLoad("_cnt"), std::to_string(kThreads * kPerThread));
}

TEST(CounterThreads, OneProviderPerThreadOnOneFile) {
    testsupport::TempDir dir;
    std::vector<std::unique_ptr<SQLLiteDataProvider>> ps;
    for (int t = 0; t < kThreads; ++t)
        ps.push_back(std::make_unique<SQLLiteDataProvider>(dir.file("identity.db")));
    auto all = drawFromThreads([&](int t) -> SQLLiteDataProvider& { return *ps[t]; });
    EXPECT_EQ(all, oneToN(kThreads * kPerThread));
}

}  // namespace
}  // namespace norvane::ks
