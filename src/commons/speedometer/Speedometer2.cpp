/*
 * Counts events into equal time slots and answers their mean rate over the slots that have closed.
 * Counting and reading both bring the slot grid up to the present first, so a slot closes on the
 * next call after its end and no timer is needed. The open slot's count, the slot bounds and the
 * list of closed counts are shared under one lock.
 */
#include "commons/speedometer/Speedometer2.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_ErrorKinds.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <stdexcept>

namespace qorvel::speedometer {

namespace qc = commons::qorvelComn;

namespace {

int32_t slotsInWindow(int32_t slotMs, int32_t windowMs) {
    if (slotMs == 0)
        throw qc::ArithmeticError("/ by zero");
    // In 64 bits: INT32_MIN / -1 does not fit 32 bits.
    const int64_t slots = int64_t{windowMs} / slotMs;
    if (slots > INT32_MAX)
        throw std::length_error("Window of " + std::to_string(slots) + " slots is too large");
    return static_cast<int32_t>(slots);
}

void reportFailure(const char* what, const std::exception& e) {
    qc::ierr(std::string(what) + e.what());
    std::fprintf(stderr, "%s\n", qc::getStackTraceAsString(e).c_str());
}

}  // namespace

Speedometer2::Speedometer2(int32_t sampleIntervalMs, int32_t windowMs,
                           std::shared_ptr<commons::qvClock> clock)
    : gClock(clock ? std::move(clock) : commons::qvClock::system()),
      gSampleInterval_MS(sampleIntervalMs),
      gSizeOfArray(slotsInWindow(sampleIntervalMs, windowMs)),
      gSampledList(gSizeOfArray) {
    commons::qvLockGuard g(gLock);
    gStartOfSampleMS = gClock->steadyMillis();
    gEndOfSampleMS = gStartOfSampleMS + gSampleInterval_MS;
}

void Speedometer2::flushCurrentSampleIntoListIfRequired() {
    const int64_t now = gClock->steadyMillis();
    // A time equal to the slot's end still belongs to the open slot.
    if (now <= gEndOfSampleMS)
        return;
    gSampledList.addToEnd(gNoOfEventsInCurrSample);
    gNoOfEventsInCurrSample = 0;
    const int64_t slot = gSampleInterval_MS;
    // With 1000 ms slots, an end of 5000 and now at 7300, skipped is 2: the counted slot closes,
    // two zeros follow, and the new slot runs from 7000 to 8000.
    const int64_t skipped = (now - gEndOfSampleMS) / slot;
    gStartOfSampleMS += (skipped + 1) * slot;
    gEndOfSampleMS = gStartOfSampleMS + slot;
    // More zeros than the window holds change nothing.
    const int64_t zeros = std::min<int64_t>(skipped, gSizeOfArray);
    for (int64_t i = 0; i < zeros; ++i)
        gSampledList.addToEnd(0);
}

void Speedometer2::callEvent() {
    try {
        commons::qvLockGuard g(gLock);
        flushCurrentSampleIntoListIfRequired();
        ++gNoOfEventsInCurrSample;
    } catch (const std::exception& e) {
        reportFailure("Speedometer failed with exception ", e);
    }
}

float Speedometer2::getSpeed() {
    try {
        commons::qvLockGuard g(gLock);
        flushCurrentSampleIntoListIfRequired();
        const int32_t count = gSampledList.size();
        if (count == 0)
            return 0.0f;
        float total = 0.0f;
        gSampledList.forEachOldestFirst([&total](int32_t v) { total += static_cast<float>(v); });
        // Slot length times count is the time covered in ms: 30 events in three slots of 1000 ms
        // give 30 / 3000 * 1000 = 10.0.
        return total / (static_cast<float>(gSampleInterval_MS) * static_cast<float>(count)) *
               1000.0f;
    } catch (const std::exception& e) {
        reportFailure("Speedometer.getSpeed failed with exception ", e);
        return 0.0f;
    }
}

}  // namespace qorvel::speedometer
