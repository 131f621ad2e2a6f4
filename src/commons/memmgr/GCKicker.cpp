/*
 * Passes a reclamation request on only if enough steady time has gone by since the last one, and
 * records the time once the action is done.
 */
#include "commons/memmgr/GCKicker.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvLifetime.h"

#include <malloc.h>

namespace qorvel::memmgr {

GCKicker& GCKicker::getObj() {
    static commons::qvProcessLifetime<GCKicker> instance(nullptr);
    return *instance;
}

GCKicker::GCKicker(std::shared_ptr<commons::qvClock> clock, std::function<void()> reclaim)
    : gClock(clock ? std::move(clock) : commons::qvClock::system()),
      gReclaim(reclaim ? std::move(reclaim) : std::function<void()>([] { ::malloc_trim(0); })) {}

// A request at 10,000 ms blocks others up to and including 13,000; the next passes at 13,001.
void GCKicker::kickGCUpTheA(const std::optional<std::string>& text) {
    // Steady time: a wall-clock step must neither block nor repeat requests.
    if (gKicked.load() && gClock->steadyMillis() - KICKGCMININTERVALMS <= gLastGCKickTimeMS.load())
        return;
    if (text)
        commons::qorvelComn::debugMessage("Kicking gc (" + *text + ")");
    gReclaim();
    gRequests.fetch_add(1);
    // Stored before the flag, so a thread that sees gKicked set also sees a valid time.
    gLastGCKickTimeMS.store(gClock->steadyMillis());
    gKicked.store(true);
}

}  // namespace qorvel::memmgr
