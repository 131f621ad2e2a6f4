/*
 * Checks byte accounting for tracked objects and the throttled trigger that asks for memory to be
 * reclaimed. A tracked object reports its size to a shared counter when it is created, resized and
 * freed, and the counter kicks the trigger when usage falls low enough against the total. A manual
 * clock and a counting callback stand in for real time and real reclamation, so each test can
 * state exactly how many kicks got through.
 */
#include "commons/SimpleMemoryCounters.h"
#include "commons/memmgr/GCKicker.h"
#include "commons/memmgr/MemTrackableObject.h"
#include "commons/memmgr/MemoryCounter.h"
#include "commons/qorvelSettings.h"

#include "support/DebugLinesOn.h"
#include "support/DiagnosticsCapture.h"

#include <gtest/gtest.h>

using namespace qorvel::memmgr;
using qorvel::commons::qvManualClock;
using qorvel::commons::SimpleMemoryCounters;

namespace {

class MemoryAccounting : public ::testing::Test {
protected:
    norvane::testsupport::DebugLinesOn debugLines;
    norvane::testsupport::DiagnosticsCapture capture;
    // Declared before kicker because members initialise in declaration order and kicker takes the
    // clock in its initialiser.
    std::shared_ptr<qvManualClock> clock =
        std::make_shared<qvManualClock>(norvane::testsupport::kFixedMs, 0);
    int reclaims = 0;
    GCKicker kicker{clock, [this] { ++reclaims; }};
};

class Item : public qvMemTracked<Item> {
public:
    // The size goes to the base as an argument because gSize is not yet set, and the override not
    // yet reachable, while the base constructor runs.
    Item(int32_t size, std::shared_ptr<MemoryCounter> counter)
        : qvMemTracked<Item>(size, std::move(counter)), gSize(size) {}
    void resize(int32_t size) {
        // Has to come before the update, which takes no size and depends on getObjectSizeBytes for
        // the new one.
        gSize = size;
        updateObjectSizeWithMemTracker();
    }

protected:
    int32_t getObjectSizeBytes() const override { return gSize; }

private:
    int32_t gSize;
};

}  // namespace

TEST_F(MemoryAccounting, ReclamationBelowSeventyPercent) {
    MemoryCounter c("Stub", &kicker);
    c.objectCreatedAndUsed(1000);
    c.objectFreed(300);  // 700 of 1000 is not below 70 %
    EXPECT_EQ(reclaims, 0);
    // Now 699 of 1000 is in use, just under the threshold. Frees lower the bytes in use but leave
    // the total at 1000.
    c.objectFreed(1);
    EXPECT_EQ(reclaims, 1);
    EXPECT_EQ(capture.text(), std::string(norvane::testsupport::kFixedStamp) +
                                  " DEBUG:Kicking gc (Stub using 699 of 1000)\n");
    EXPECT_EQ(c.getBytesAllocatedAndInUse(), 699);
    EXPECT_EQ(c.getTotalBytesAllocated(), 1000);
}

TEST_F(MemoryAccounting, KickerThrottlesByInterval) {
    kicker.kickGCUpTheA();  // the first always passes; no text, no debug line
    EXPECT_EQ(reclaims, 1);
    EXPECT_EQ(capture.text(), "");
    clock->advance(3000);
    kicker.kickGCUpTheA("x");
    EXPECT_EQ(reclaims, 1) << "3000 ms is not enough";
    // Brings the gap to 3001 ms, which passes. The refused kick at 3000 ms did not restart the
    // interval, or this one would be refused too.
    clock->advance(1);
    kicker.kickGCUpTheA("x");
    EXPECT_EQ(reclaims, 2);
    // A wall-clock step back of a day does not close the gate for a day.
    clock->setWall(norvane::testsupport::kFixedMs - 86400000);
    clock->advance(3001);
    kicker.kickGCUpTheA();
    EXPECT_EQ(reclaims, 3);
}

TEST_F(MemoryAccounting, TrackedObjectsFreeOnceAndFinalise) {
    auto counter = std::make_shared<MemoryCounter>("Items", &kicker);
    SimpleMemoryCounters::getObj();
    auto& perClass = SimpleMemoryCounters::getObj().getCounter(typeid(Item));
    // The per-class count is shared by the whole process, so the checks are relative to this
    // starting value.
    const int32_t before = perClass.getNoOfObjects();
    {
        Item a(100, counter);
        Item b(50, counter);
        Item c(10, counter);
        EXPECT_EQ(perClass.getNoOfObjects(), before + 3);
        EXPECT_EQ(counter->getBytesAllocatedAndInUse(), 160);
        a.free();
        // The second free must change nothing: 160 - 100 leaves 60 in use.
        a.free();
        EXPECT_EQ(counter->getBytesAllocatedAndInUse(), 60);
        EXPECT_EQ(counter->getTotalBytesAllocated(), 160);
        // Growing from 50 to 80 adds 30 to both figures: 60 becomes 90 and 160 becomes 190.
        b.resize(80);
        EXPECT_EQ(counter->getBytesAllocatedAndInUse(), 90);
        EXPECT_EQ(counter->getTotalBytesAllocated(), 190);
    }
    EXPECT_EQ(perClass.getNoOfObjects(), before);
    EXPECT_EQ(counter->getBytesAllocatedAndInUse(), 0);
    // Once the last object is gone the total drops to 0 as well, unlike after the partial free
    // above.
    EXPECT_EQ(counter->getTotalBytesAllocated(), 0);
    EXPECT_THROW(Item(1, nullptr), std::invalid_argument);
    // A constructor that throws must not leave the object counted.
    EXPECT_EQ(perClass.getNoOfObjects(), before);
}

TEST_F(MemoryAccounting, FourNamedCounters) {
    EXPECT_EQ(MemoryCounters::DataObjectStubCounter().getCounterName(), "Stub");
    EXPECT_EQ(MemoryCounters::DataObjectVStubCounter().getCounterName(), "VStub");
    EXPECT_EQ(MemoryCounters::qorvelTransactionCounter().getCounterName(), "Transaction");
    EXPECT_EQ(MemoryCounters::StorageLoadTesterItem().getCounterName(), "StorageLoadTesterItem");
    // Comparing addresses shows that repeated calls return the same counter, so usage accumulates
    // in one place.
    EXPECT_EQ(&MemoryCounters::DataObjectStubCounter(), &MemoryCounters::DataObjectStubCounter());
}
