/*
 * Exercises a fixed-capacity list that reuses its slots in a ring, in two kinds: the plain one
 * refuses an element when full, the other drops its oldest to make room. Callers use positions
 * counted from the oldest element, which the list maps to real slots, so the tests drive the ends
 * past each other and back to empty and check that order and size hold. The last test compares the
 * printed output of the classes' own self-tests.
 */
#include "commons/circularlist/CircularList.h"

#include "support/SelfTestDumps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using namespace qorvel::circularlist;

namespace {

// Reads through get, so the result is in order from oldest to newest wherever the elements lie in
// the ring.
std::vector<int32_t> contents(const CircularListInt& list) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < list.size(); ++i)
        out.push_back(list.get(i));
    return out;
}

// Turns a thrown exception into its message. When nothing is thrown the text "no error" comes
// back, so a missing exception shows up as a plain mismatch.
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(CircularList, EmptyListRefusesReadsAndRemovals) {
    CircularListInt list(5);
    EXPECT_EQ(list.size(), 0);
    EXPECT_FALSE(list.deleteFromBeginning());
    EXPECT_THROW((void)list.get(0), std::logic_error);
    EXPECT_EQ(errorOf([&] { (void)list.get(0); }),
              "convertVirtualIndexToReal called on a blank list");
}

TEST(CircularList, BadPositionsNameTheIndexAndSize) {
    CircularListInt list(5);
    list.addToEnd(1);
    list.addToEnd(2);
    EXPECT_THROW((void)list.get(2), std::out_of_range);
    EXPECT_EQ(errorOf([&] { (void)list.get(2); }), "Invalid index 2 on list with size 2");
    // A negative position has its own message, without the list's size.
    EXPECT_EQ(errorOf([&] { (void)list.get(-1); }), "Invalid index -1");
}

TEST(CircularList, FullPlainListRefusesAutoDeleteDropsOldest) {
    CircularListInt plain(5);
    CircularListIntAutoDelete rolling(5);
    for (int32_t v = 1; v <= 5; ++v) {
        EXPECT_TRUE(plain.addToEnd(v));
        EXPECT_TRUE(rolling.addToEnd(v));
    }
    // A refused element is told only by the false result; the contents stay as they were.
    EXPECT_FALSE(plain.addToEnd(6));
    EXPECT_EQ(contents(plain), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(rolling.addToEnd(6));
    EXPECT_EQ(contents(rolling), (std::vector<int32_t>{2, 3, 4, 5, 6}));
}

TEST(CircularList, WrappedRangeKeepsOrderAndSize) {
    CircularListInt list(5);
    for (int32_t v = 1; v <= 5; ++v)
        list.addToEnd(v);
    // Removing 1 and 2 frees the first two slots, which 6 and 7 then take. Position 0 is now the
    // third slot, holding 3, and position 4 is the second, holding 7.
    list.deleteFromBeginning();
    list.deleteFromBeginning();
    list.addToEnd(6);
    list.addToEnd(7);  // last slot now before the first
    EXPECT_EQ(list.size(), 5);
    EXPECT_EQ(list.get(0), 3);
    EXPECT_EQ(list.get(4), 7);
    EXPECT_FALSE(list.addToEnd(8));
}

TEST(CircularList, CapacityOne) {
    CircularListInt plain(1);
    // With one slot the first and last element share it, so the rolling list has to empty itself
    // before each new element goes in.
    EXPECT_TRUE(plain.addToEnd(1));
    EXPECT_FALSE(plain.addToEnd(2));
    EXPECT_EQ(contents(plain), std::vector<int32_t>{1});
    CircularListIntAutoDelete rolling(1);
    for (int32_t v = 1; v <= 4; ++v) {
        EXPECT_TRUE(rolling.addToEnd(v));
        EXPECT_EQ(contents(rolling), std::vector<int32_t>{v});
    }
}

TEST(CircularList, RemovingTheOnlyElementStartsAgainAtSlotZero) {
    CircularListInt list(3);
    list.addToEnd(1);
    list.addToEnd(2);
    list.deleteFromBeginning();
    EXPECT_TRUE(list.deleteFromBeginning());
    EXPECT_EQ(list.size(), 0);
    // Three more fit only when the positions were reset to empty.
    EXPECT_TRUE(list.addToEnd(3));
    EXPECT_TRUE(list.addToEnd(4));
    EXPECT_TRUE(list.addToEnd(5));
    EXPECT_EQ(contents(list), (std::vector<int32_t>{3, 4, 5}));
}

TEST(CircularList, ZeroCapacityFailsWithoutStoring) {
    CircularListInt plain(0);
    CircularListIntAutoDelete rolling(0);
    // With no slot at all even the plain list throws instead of returning false, and the sizes
    // read afterwards show that the failed call left no trace.
    EXPECT_THROW(plain.addToEnd(1), std::out_of_range);
    EXPECT_THROW(rolling.addToEnd(1), std::out_of_range);
    EXPECT_EQ(plain.size(), 0);
    EXPECT_EQ(rolling.size(), 0);
    EXPECT_THROW(CircularListInt(-1), std::length_error);
}

namespace {

std::string runSelfTest(int (*selfTest)()) {
    // Text still buffered from before would otherwise land in the capture. The second flush brings
    // the self-test's own buffered output into it.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    selfTest();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(CircularList, SelfTestsPrintTheirDumps) {
    EXPECT_EQ(runSelfTest(&CircularListInt::main), norvane::testsupport::circularListIntSelfTest());
    EXPECT_EQ(runSelfTest(&CircularListIntAutoDelete::main),
              norvane::testsupport::circularListIntAutoDeleteSelfTest());
}
