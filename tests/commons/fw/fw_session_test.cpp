// The session table when it is full: which session gives way to a new one.
#include "commons/fw/httpcontainer/fwSessionManager.h"
#include "commons/qvClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using qorvel::fw::httpcontainer::fwHttpSession;
using qorvel::fw::httpcontainer::fwSessionManager;

// Within one client the cheapest session goes: the oldest fresh, then the idlest joined, then
// the idlest in use.
TEST(fwSessionManager, AFullTableGivesUpFreshThenJoinedThenIdlestInUse) {
    auto clock = std::make_shared<qorvel::commons::qvManualClock>(0, 0);
    fwSessionManager m(100000, 3, clock);
    auto use = [&](const std::shared_ptr<fwHttpSession>& s, int times) {
        for (int i = 0; i < times; ++i) {
            clock->advance(1);
            ASSERT_EQ(m.find(s->getId()), s);
        }
    };
    auto inUse = m.create();
    use(inUse, 2);
    auto joined = m.create();
    use(joined, 1);
    auto fresh = m.create();
    auto next = m.create();
    EXPECT_EQ(m.find(fresh->getId()), nullptr);
    use(next, 1);
    // No fresh session left: the joined one used longest ago.
    auto third = m.create();
    EXPECT_EQ(m.find(joined->getId()), nullptr);
    use(third, 2);
    use(next, 1);
    // Every session in use: the one used longest ago.
    auto fourth = m.create();
    EXPECT_EQ(m.find(inUse->getId()), nullptr);
    EXPECT_EQ(m.size(), 3u);
    for (const auto& kept : {next, third, fourth})
        EXPECT_EQ(m.find(kept->getId()), kept);
}

// Many addresses, each within its share, keep the table full with sessions they use as a
// visitor would, or not at all: a new visitor still gets a session and keeps it from page to
// page, and the table and each share stay within their caps.
TEST(fwSessionManager, AFloodFromManyAddressesLeavesANewVisitorItsSession) {
    constexpr int kTable = 300, kShare = 100, kAddresses = 100;
    for (int floodUses : {0, 1, 2}) {
        SCOPED_TRACE("each flood session used " + std::to_string(floodUses) + " times");
        auto clock = std::make_shared<qorvel::commons::qvManualClock>(0, 0);
        fwSessionManager m(100000, kTable, clock, kShare);
        auto address = [](int a) { return "127.0.1." + std::to_string(a); };
        auto round = [&] {
            for (int a = 0; a < kAddresses; ++a) {
                clock->advance(1);
                auto s = m.create(address(a));
                for (int u = 0; u < floodUses; ++u)
                    (void)m.find(s->getId());
            }
            ASSERT_LE(m.size(), static_cast<size_t>(kTable));
        };
        for (int i = 0; i < 5; ++i)
            round();
        ASSERT_EQ(m.size(), static_cast<size_t>(kTable));
        auto visitor = m.create("10.9.9.9");
        // Its login, then three pages, each after another round of the flood.
        for (int page = 0; page < 4; ++page) {
            round();
            clock->advance(1);
            ASSERT_EQ(m.find(visitor->getId()), visitor) << "page " << page;
        }
        EXPECT_EQ(m.sizeOfClient("10.9.9.9"), 1u);
        for (int a = 0; a < kAddresses; ++a)
            EXPECT_LE(m.sizeOfClient(address(a)), static_cast<size_t>(kTable / kAddresses + 1));
    }
}

}  // namespace
