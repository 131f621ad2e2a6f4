#pragma once

#include "commons/qvThreadSafety.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace norvane::devplatform {

// Frames between signed-up identities. A frame for an identity goes to the queue of its most
// recently logged-in connection, whose thread writes it (only a connection's own thread writes
// its TLS stream); without a connection it is held until the identity's next login. Also
// remembers which (sender, message id) pairs were accepted. Thread-safe.
class MessageRouter {
public:
    using Frame = std::vector<uint8_t>;
    static constexpr size_t kMaxHeldPerIdentity = 256;
    static constexpr size_t kMaxRemembered = 100000;

    enum class Outcome { Queued, Held, Full, Duplicate };

    // The connection conn is logged in as subid; wakeFd (an eventfd) is signalled whenever a frame
    // is queued for it. Frames held for subid move to its queue. A connection is attached under
    // one identity at a time.
    void attach(uint64_t conn, int64_t subid, int wakeFd);
    // The connection leaves (or logs in again); frames it has not taken go back to the held ones.
    void detach(uint64_t conn);
    // Queues or holds a frame for subid; Full when kMaxHeldPerIdentity frames already wait for
    // it (queued or held).
    Outcome deliver(int64_t subid, Frame frame);
    // A message from an identity to an identity: Duplicate when (from, msgId) was accepted
    // before; otherwise as deliver, and the pair is remembered unless the queue is full.
    Outcome relay(int64_t from, int64_t msgId, int64_t to, Frame frame);
    // The frames queued for conn, oldest first.
    std::vector<Frame> take(uint64_t conn);
    // Frames held for subid (no connection of it is logged in).
    size_t heldFor(int64_t subid) const;

    // True the first time a message (sender, recipient, id) is seen: one run sends one id to each
    // of its recipients. The oldest are forgotten beyond kMaxRemembered.
    bool firstSight(int64_t from, int64_t to, int64_t msgId);

private:
    using Sighting = std::tuple<int64_t, int64_t, int64_t>;
    struct Attached {
        int64_t subid = 0;
        int wakeFd = -1;
        std::deque<Frame> queue;
    };
    void wake(const Attached& a) const;
    Outcome deliverLocked(int64_t subid, Frame& frame) QV_REQUIRES(lock_);
    void rememberLocked(const Sighting& s) QV_REQUIRES(lock_);

    mutable qorvel::commons::qvMutex lock_;
    std::map<uint64_t, Attached> connections_ QV_GUARDED_BY(lock_);
    std::map<int64_t, std::vector<uint64_t>> byIdentity_ QV_GUARDED_BY(lock_);  // in login order
    std::map<int64_t, std::deque<Frame>> held_ QV_GUARDED_BY(lock_);
    std::set<Sighting> seen_ QV_GUARDED_BY(lock_);
    std::deque<Sighting> seenOrder_ QV_GUARDED_BY(lock_);
};

}  // namespace norvane::devplatform
