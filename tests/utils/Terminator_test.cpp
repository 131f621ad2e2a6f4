/*
 * Drives the process-wide Terminator with scripted objects and checks how often each is asked to
 * end, how long the run pauses and which references remain. The fixture swaps the pause function
 * for a recorder, so retry delays are compared as numbers and cost no waiting. Registry, delay and
 * pause function are static and shared between tests: TearDown restores the last two and expects
 * an empty registry, so a test has to remove or finish whatever it adds.
 */
#include "utils/Terminator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/LogCapture.h"

namespace norvane::utils {
namespace {

class Scripted : public Terminable {
public:
    explicit Scripted(std::vector<int> answers) : answers_(std::move(answers)) {}
    // 1 true, 0 false, -1 throw std::runtime_error, -2 throw a non-standard value.
    bool terminate() override {
        // Counted before the answer is chosen, so a call that throws is counted too. Past the end
        // of the script the answer is true: an empty script ends on the first call, {0, 1} on the
        // second.
        const size_t k = asked++;
        const int a = k < answers_.size() ? answers_[k] : 1;
        if (a == -1)
            throw std::runtime_error("boom");
        if (a == -2)
            throw 42;
        return a == 1;
    }
    std::string toString() const override { return "Scripted"; }
    std::atomic<int> asked{0};

private:
    std::vector<int> answers_;
};

class TerminatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        Terminator::retryDelay = 250;
        Terminator::setPause([this](int32_t ms) { pauses_.push_back(ms); });
    }
    void TearDown() override {
        // The recorder captures this, so it has to be gone before the fixture is destroyed.
        Terminator::setPause(nullptr);
        Terminator::retryDelay = 250;
        EXPECT_EQ(Terminator::weakCount(), 0u);
        EXPECT_EQ(Terminator::strongCount(), 0u);
    }
    std::vector<int32_t> pauses_;
};

TEST_F(TerminatorTest, AddAndAddWeakKeepOneWeakReference) {
    auto a = std::make_shared<Scripted>(std::vector<int>{});
    Terminator::addWeak(a);
    Terminator::addWeak(a);
    EXPECT_EQ(Terminator::weakCount(), 1u);
    EXPECT_EQ(Terminator::strongCount(), 0u);
    // The object already has its weak reference, so that count stays at 1, while strong references
    // are not merged: two adds make two.
    Terminator::add(a);
    Terminator::add(a);
    EXPECT_EQ(Terminator::weakCount(), 1u);
    EXPECT_EQ(Terminator::strongCount(), 2u);
    // Takes one of the two strong references and the weak one with it, although a strong reference
    // remains.
    Terminator::remove(a);
    EXPECT_EQ(Terminator::strongCount(), 1u);
    EXPECT_EQ(Terminator::weakCount(), 0u);
    Terminator::remove(std::weak_ptr<Terminable>(a));
    EXPECT_EQ(Terminator::strongCount(), 0u);
    Terminator::removeWeak(a);  // nothing left: no effect
}

TEST_F(TerminatorTest, StrongObjectIsAskedUntilDoneWithPausesBetweenPasses) {
    auto a = std::make_shared<Scripted>(std::vector<int>{0, 0, 1});
    Terminator::add(a);
    Terminator::start();
    EXPECT_EQ(a->asked.load(), 3);
    // Three passes give two pauses: none follows the pass that finishes the last object.
    EXPECT_EQ(pauses_, (std::vector<int32_t>{250, 250}));
}

TEST_F(TerminatorTest, WeakOnlyObjectIsAskedAgainAtOnce) {
    auto a = std::make_shared<Scripted>(std::vector<int>{0, 0, 1});
    Terminator::addWeak(a);
    Terminator::start();
    EXPECT_EQ(a->asked.load(), 3);
    EXPECT_TRUE(pauses_.empty());
}

TEST_F(TerminatorTest, ZeroDelayMeansNoPause) {
    Terminator::retryDelay = 0;
    auto a = std::make_shared<Scripted>(std::vector<int>{0, 1});
    Terminator::add(a);
    Terminator::start();
    EXPECT_EQ(a->asked.load(), 2);
    EXPECT_TRUE(pauses_.empty());
}

TEST_F(TerminatorTest, ObjectNobodyHoldsIsDropped) {
    auto a = std::make_shared<Scripted>(std::vector<int>{});
    Terminator::addWeak(a);
    a.reset();
    // The expired entry still counts here; the run is what clears it.
    EXPECT_EQ(Terminator::weakCount(), 1u);
    Terminator::start();
    EXPECT_EQ(Terminator::weakCount(), 0u);
}

TEST_F(TerminatorTest, ThrowingObjectIsReportedAndDropped) {
    testsupport::FixedTimeLogCapture cap;
    auto bad = std::make_shared<Scripted>(std::vector<int>{-1});
    auto odd = std::make_shared<Scripted>(std::vector<int>{-2});
    // Needs a second pass, which proves that the two throwing objects were dropped after the
    // first: their counts stay at 1.
    auto good = std::make_shared<Scripted>(std::vector<int>{0, 1});
    Terminator::add(bad);
    Terminator::add(odd);
    Terminator::add(good);
    Terminator::start();
    EXPECT_EQ(bad->asked.load(), 1);
    EXPECT_EQ(odd->asked.load(), 1);
    EXPECT_EQ(good->asked.load(), 2);
    // The capture's fixed time makes this prefix the same for each line. A thrown value that is no
    // std::exception is reported as an unknown type with an empty message.
    const std::string s = "2015Mar07-090503.042 ERRR:Terminator ";
    EXPECT_EQ(
        cap.lines(),
        (std::vector<std::string>{
            s + "@@@ Caught Exception during termination callback\n", s + "  Object: Scripted\n",
            s + "  Exception: std::runtime_error: boom\n", s + "  Stack trace\n", s + "@@@ @@@\n",
            s + "@@@ Caught Error during termination callback\n", s + "  Object: Scripted\n",
            s + "  Exception: unknown exception type: \n", s + "  Stack trace\n",
            s + "@@@ @@@\n"}));
}

TEST_F(TerminatorTest, DefaultTextNamesTypeAndAddress) {
    struct Plain : Terminable {
        bool terminate() override { return true; }
    } p;
    EXPECT_NE(p.toString().find("Plain"), std::string::npos);
    EXPECT_NE(p.toString().find("@0x"), std::string::npos);
}

TEST_F(TerminatorTest, RegistryChangesDuringRunAreSafe) {
    Terminator::retryDelay = 1;
    Terminator::setPause(nullptr);  // real 1 ms pauses
    std::vector<std::shared_ptr<Scripted>> objs;
    for (int k = 0; k < 20; ++k)
        objs.push_back(std::make_shared<Scripted>(std::vector<int>{0, 0, 1}));
    for (auto& o : objs)
        Terminator::add(o);
    std::thread changer([&] {
        // Removes the first ten objects while the run may be asking them, so their counts depend
        // on timing and are not checked. Each extra loses its owner at the end of its round.
        for (int k = 0; k < 10; ++k) {
            Terminator::remove(objs[static_cast<size_t>(k)]);
            auto extra = std::make_shared<Scripted>(std::vector<int>{});
            Terminator::addWeak(extra);
        }
    });
    Terminator::start();
    changer.join();
    Terminator::start();  // whatever the changer added after the first run ended
    // The last ten are never removed, so each is asked three times whatever the timing, and the
    // second run asks none of them again.
    for (size_t k = 10; k < objs.size(); ++k)
        EXPECT_EQ(objs[k]->asked.load(), 3);
}

}  // namespace
}  // namespace norvane::utils
