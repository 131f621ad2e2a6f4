// The one-shot certificate-answer waiter: time limit, first answer kept, duplicate warning.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commandline/NVXLComn.h"
#include "commandline/fromtavik/VelmorClientCertRequestWaiter.h"
#include "commons/qvClock.h"

namespace norvane::commandline::fromtavik {
namespace {

using qorvel::commons::qvManualClock;

// Checks the waiter against a manual clock, so its time limit is tested without seconds of real
// waiting. In the first two tests a second thread waits while the test thread watches
// timedWaitsBegun(), then advances the clock or delivers an answer, and joins before reading key
// and out. The last two deliver the answer before waiting, so they need no second thread.
// DebugThreshold sets the global message level to Debug for one scope and restores the saved level
// on exit, so the change does not leak into later tests.
class DebugThreshold {
public:
    DebugThreshold() : gSaved(NVXLComn::gCurrentErrorLevel.load()) {
        NVXLComn::gCurrentErrorLevel = EnMessageLevel::Debug;
    }
    ~DebugThreshold() { NVXLComn::gCurrentErrorLevel = gSaved; }

private:
    EnMessageLevel gSaved;
};

TEST(CertRequestWaiter, NoAnswerGivesNullAfterTheTimeLimit) {
    auto clock = std::make_shared<qvManualClock>(1'000'000, 5'000);
    VelmorClientCertRequestWaiter waiter("+15550001", clock);
    utils::ByRefObject out;
    out.value = std::make_shared<int>(1);  // must be cleared
    // Starts non-null, so the null expected below must have come from waitForResponse.
    std::shared_ptr<crng::Crng25519::Key> key = std::make_shared<crng::Crng25519::Key>();
    std::atomic<bool> done{false};
    std::thread t([&] {
        key = waiter.waitForResponse(out);
        done = true;
    });
    // The clock must not move before the timed wait has begun: the deadline could then be counted
    // from the later time, the advances of 6999 and 1 ms would fall short of it, and join would
    // hang.
    while (clock->timedWaitsBegun() == 0)
        std::this_thread::yield();
    clock->advance(VelmorClientCertRequestWaiter::SERVERMAXRESPONSEINMS - 1);
    // Real time, not the manual clock: it gives a waiter that woke one millisecond early the
    // chance to set done.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done) << "gave up before its time";
    clock->advance(1);
    t.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(out.value, nullptr);
    EXPECT_EQ(VelmorClientCertRequestWaiter::SERVERMAXRESPONSEINMS, 7000);
}

TEST(CertRequestWaiter, AnswerWakesTheWaiterAndTheFirstOneIsKept) {
    DebugThreshold debug;
    auto clock = std::make_shared<qvManualClock>(1'000'000, 5'000);
    VelmorClientCertRequestWaiter waiter("+15550002", clock);
    utils::ByRefObject out;
    std::shared_ptr<crng::Crng25519::Key> key = std::make_shared<crng::Crng25519::Key>();
    std::thread t([&] { key = waiter.waitForResponse(out); });
    while (clock->timedWaitsBegun() == 0)
        std::this_thread::yield();
    // Not a signed certificate record: the id comes back, the key does not.
    const crng::SubCertId first(77);
    waiter.onResponseFromServer(first, std::vector<uint8_t>{1, 2, 3}, "+15550002");
    t.join();
    EXPECT_EQ(key, nullptr);
    ASSERT_NE(out.value, nullptr);
    EXPECT_EQ(*std::static_pointer_cast<crng::SubCertId>(out.value), first);

    struct Later {
        std::optional<crng::SubCertId> id;
        const char* shown;
    };
    // A later answer with an id is reported by the id's text, one without an id as "null".
    for (const Later& later : {Later{crng::SubCertId(88), nullptr}, Later{std::nullopt, "null"}}) {
        const std::string shown = later.shown ? later.shown : later.id->toString();
        ::testing::internal::CaptureStdout();
        waiter.onResponseFromServer(later.id, std::nullopt, "+15550002");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Warning: Received duplicate cert response from server for phone no +15550002 "
                  "with data " +
                      shown + "\n");
    }
    // The first answer stands, and a later wait returns it without waiting.
    utils::ByRefObject again;
    // Runs on the test thread with nobody left to advance the clock, so a call that blocked here
    // would hang the test.
    EXPECT_EQ(waiter.waitForResponse(again), nullptr);
    ASSERT_NE(again.value, nullptr);
    EXPECT_EQ(*std::static_pointer_cast<crng::SubCertId>(again.value), first);
    EXPECT_EQ(clock->timedWaitsBegun(), 1);
}

TEST(CertRequestWaiter, CertifiedRecordGivesItsKey) {
    std::vector<uint8_t> seed(32, 0x5a);
    auto certifier = crng::Crng25519::Key::test(seed);
    crng::Crng25519::setMaster(certifier);
    auto subject = crng::Crng25519::Key::newEphemeral();
    const crng::SubOnlyId sub(2, 4711);
    VelmorClientCertRequestWaiter waiter("+15550004");
    waiter.onResponseFromServer(
        crng::SubCertId(sub, 1),
        certifier->certify(sub, subject->exportRawPubKey(), std::nullopt, 1), "+15550004");
    utils::ByRefObject out;
    const auto key = waiter.waitForResponse(out);
    // The master key is shared state. It is reset before the checks because a failing ASSERT_NE
    // leaves the test at once and would skip a reset placed after it.
    crng::Crng25519::setMaster(nullptr);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->exportRawPubKey(), subject->exportRawPubKey());
    ASSERT_NE(out.value, nullptr);
    EXPECT_EQ(*std::static_pointer_cast<crng::SubCertId>(out.value), crng::SubCertId(sub, 1));
}

TEST(CertRequestWaiter, AnswerWithoutIdOrRecord) {
    VelmorClientCertRequestWaiter waiter("+15550003");
    // With neither id nor record the caller sees the same as after a timeout: a null key and a
    // cleared out.value.
    waiter.onResponseFromServer(std::nullopt, std::nullopt, "+15550003");
    utils::ByRefObject out;
    out.value = std::make_shared<int>(1);
    EXPECT_EQ(waiter.waitForResponse(out), nullptr);
    EXPECT_EQ(out.value, nullptr);
}

}  // namespace
}  // namespace norvane::commandline::fromtavik
