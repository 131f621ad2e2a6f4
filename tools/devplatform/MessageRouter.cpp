/*
 * Passes frames between identities through in-memory queues. deliver() and relay() put a frame on
 * the queue of the identity's newest connection and wake it through its eventfd, and that
 * connection collects with take(); without a connection the frame waits in held_. attach() and
 * detach() move waiting frames between the two places. An identity has an entry in byIdentity_
 * only while it has a connection, and its frames are in held_ only while it has none.
 */
#include "MessageRouter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace norvane::devplatform {

// Adds 1 to the eventfd counter, so several wakes before a read merge into one; the reader should
// therefore empty the whole queue with take().
void MessageRouter::wake(const Attached& a) const {
    const uint64_t one = 1;
    while (::write(a.wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void MessageRouter::attach(uint64_t conn, int64_t subid, int wakeFd) {
    // Runs before the guard because detach locks lock_ itself. It also removes the old entry of a
    // connection that logs in again, so the queue filled below starts empty.
    detach(conn);
    qorvel::commons::qvLockGuard guard(lock_);
    Attached& a = connections_[conn];
    a.subid = subid;
    a.wakeFd = wakeFd;
    byIdentity_[subid].push_back(conn);
    if (auto held = held_.find(subid); held != held_.end()) {
        a.queue = std::move(held->second);
        held_.erase(held);
    }
    if (!a.queue.empty())
        wake(a);
}

void MessageRouter::detach(uint64_t conn) {
    qorvel::commons::qvLockGuard guard(lock_);
    auto it = connections_.find(conn);
    if (it == connections_.end())
        return;
    const int64_t subid = it->second.subid;
    auto& order = byIdentity_[subid];
    order.erase(std::remove(order.begin(), order.end(), conn), order.end());
    // Moved out before the erase, which would destroy the queue with its entry.
    std::deque<Frame> unsent = std::move(it->second.queue);
    connections_.erase(it);
    if (!order.empty()) {
        // Another connection of the identity takes them.
        Attached& next = connections_.at(order.back());
        // Appended without a check against kMaxHeldPerIdentity, so none is dropped: 200 waiting
        // plus 100 moved makes 300, and deliver answers Full until they are taken.
        next.queue.insert(next.queue.end(), std::make_move_iterator(unsent.begin()),
                          std::make_move_iterator(unsent.end()));
        if (!next.queue.empty())
            wake(next);
        return;
    }
    byIdentity_.erase(subid);
    if (unsent.empty())
        return;
    auto& held = held_[subid];
    held.insert(held.begin(), std::make_move_iterator(unsent.begin()),
                std::make_move_iterator(unsent.end()));
}

MessageRouter::Outcome MessageRouter::deliver(int64_t subid, Frame frame) {
    qorvel::commons::qvLockGuard guard(lock_);
    return deliverLocked(subid, frame);
}

// The key includes the recipient: message 7 from 1 passes once to 2 and once to 3, and a second 7
// to 2 is a Duplicate. A Full outcome is not remembered, so the sender can try the same message
// again.
MessageRouter::Outcome MessageRouter::relay(int64_t from, int64_t msgId, int64_t to, Frame frame) {
    qorvel::commons::qvLockGuard guard(lock_);
    const Sighting s{from, to, msgId};
    if (seen_.count(s) != 0)
        return Outcome::Duplicate;
    const Outcome outcome = deliverLocked(to, frame);
    if (outcome != Outcome::Full)
        rememberLocked(s);
    return outcome;
}

MessageRouter::Outcome MessageRouter::deliverLocked(int64_t subid, Frame& frame) {
    if (auto order = byIdentity_.find(subid); order != byIdentity_.end()) {
        // back() needs a non-empty list, which holds because detach erases the identity along with
        // its last connection.
        Attached& a = connections_.at(order->second.back());
        if (a.queue.size() >= kMaxHeldPerIdentity)
            return Outcome::Full;
        a.queue.push_back(std::move(frame));
        wake(a);
        return Outcome::Queued;
    }
    auto& held = held_[subid];
    if (held.size() >= kMaxHeldPerIdentity)
        return Outcome::Full;
    held.push_back(std::move(frame));
    return Outcome::Held;
}

std::vector<MessageRouter::Frame> MessageRouter::take(uint64_t conn) {
    qorvel::commons::qvLockGuard guard(lock_);
    std::vector<Frame> out;
    auto it = connections_.find(conn);
    if (it == connections_.end())
        return out;
    out.assign(std::make_move_iterator(it->second.queue.begin()),
               std::make_move_iterator(it->second.queue.end()));
    it->second.queue.clear();
    return out;
}

size_t MessageRouter::heldFor(int64_t subid) const {
    qorvel::commons::qvLockGuard guard(lock_);
    auto it = held_.find(subid);
    return it == held_.end() ? 0 : it->second.size();
}

// Shares seen_ with relay, so a message noted here is a Duplicate for a later relay with the same
// three values.
bool MessageRouter::firstSight(int64_t from, int64_t to, int64_t msgId) {
    qorvel::commons::qvLockGuard guard(lock_);
    const Sighting s{from, to, msgId};
    if (seen_.count(s) != 0)
        return false;
    rememberLocked(s);
    return true;
}

// s must not be in seen_ yet; both callers check that under the same lock. The set and the deque
// then hold the same entries, and number 100001 pushes out the first.
void MessageRouter::rememberLocked(const Sighting& s) {
    seen_.insert(s);
    seenOrder_.push_back(s);
    if (seenOrder_.size() > kMaxRemembered) {
        seen_.erase(seenOrder_.front());
        seenOrder_.pop_front();
    }
}

}  // namespace norvane::devplatform
