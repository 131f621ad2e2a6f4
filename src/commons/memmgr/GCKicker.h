// Throttled memory-reclamation requests: at most one per 3,000 ms (steady time) process-wide;
// a request asks glibc to return free heap memory to the system (malloc_trim(0)). The
// process-wide instance is made on first use and never destroyed; tests make their own with a
// clock and a reclaim action of their choice. Any thread; no lock (the last time is atomic, so
// two callers passing the test at the same moment may both request).
#pragma once

#include "commons/qorvelSystemObject.h"
#include "commons/qvClock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qorvel::memmgr {

class GCKicker
    : public commons::qorvelCounted<GCKicker, commons::qorvelSystemPublicSingletonObject> {
public:
    static constexpr int64_t KICKGCMININTERVALMS = 3000;

    // The process-wide kicker (system clock, malloc_trim).
    static GCKicker& getObj();

    // A null clock is the system clock; a null action is malloc_trim(0).
    explicit GCKicker(std::shared_ptr<commons::qvClock> clock,
                      std::function<void()> reclaim = nullptr);

    // Requests a reclamation unless the last one was 3,000 ms ago or less; with a text, first
    // the debug line "Kicking gc (" + text + ")".
    virtual void kickGCUpTheA(const std::optional<std::string>& text);
    void kickGCUpTheA() { kickGCUpTheA(std::nullopt); }

    // Requests made so far.
    [[nodiscard]] int64_t requestsMade() const { return gRequests.load(); }

private:
    const std::shared_ptr<commons::qvClock> gClock;
    const std::function<void()> gReclaim;
    std::atomic<bool> gKicked{false};  // the first request always passes
    std::atomic<int64_t> gLastGCKickTimeMS{0};
    std::atomic<int64_t> gRequests{0};
};

}  // namespace qorvel::memmgr
