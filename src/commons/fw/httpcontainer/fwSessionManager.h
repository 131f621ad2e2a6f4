// Web sessions of the HTTP container: 128-bit random ids from OpenSSL (the server never takes
// an id it did not make), expiry after an idle time, and a cap on their number.
//
// Sessions nobody else can end. Any client can make sessions at will (every request without a
// cookie makes one), so a session made that way is only *fresh*: it becomes *joined* when its
// client comes back with its cookie. Only fresh sessions are ever given up for room. When the
// table is full, expired sessions go first, then the fresh session made longest ago; a joined
// session ends only by its idle time (a renew keeps it, under its new id). When every session of
// a full table is joined and live, create() hands out a session that lives for its request
// only: it is kept nowhere, and its client's next request starts afresh. So the table never
// holds more than the cap, and no flood of new clients can end a session in use. Each kind is
// kept in the order of its last use, so every step above costs amortised O(1).
//
// Thread-safe: one lock over the table. The requests of one session (a browser's parallel
// loads, or many clients sharing a cookie) work on its attributes side by side: each attribute
// name has a slot holding a pointer to its current value, swapped under the slot's own lock,
// and the reader-writer lock over the slots is taken exclusively only to add a name or drop
// one. Every read sees the latest value stored; nothing is cached.
#pragma once

#include "commons/fw/fwContainer.h"
#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

#include <any>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace qorvel::fw::httpcontainer {

class fwHttpSession : public ContainerSession {
public:
    explicit fwHttpSession(std::string id) : gId(std::move(id)) {}
    [[nodiscard]] std::any getAttribute(const std::string& name) override;
    void setAttribute(const std::string& name, std::any value) override;
    void removeAttribute(const std::string& name) override;
    [[nodiscard]] bool isNew() override { return !gJoined.load(); }
    // Changes at login (fwSessionManager::renew).
    [[nodiscard]] std::string getId() const {
        commons::qvLockGuard guard(gIdLock);
        return gId;
    }

private:
    friend class fwSessionManager;
    mutable commons::qvMutex gIdLock;
    std::string gId QV_GUARDED_BY(gIdLock);
    std::atomic<bool> gJoined{false};
    std::atomic<int64_t> gLastAccessMs{0};
    // Its place in the manager's use order of its kind; guarded by the manager's lock.
    std::list<std::string>::iterator gUsePosition;
    using Value = std::shared_ptr<const std::any>;
    // Its lock is held only to copy or swap the pointer: requests of one session wait on each
    // other only when they touch the same name at the same instant.
    struct Slot {
        commons::qvMutex gLock;
        Value gValue QV_GUARDED_BY(gLock);
        [[nodiscard]] Value load() {
            commons::qvLockGuard guard(gLock);
            return gValue;
        }
        [[nodiscard]] Value exchange(Value value) {
            commons::qvLockGuard guard(gLock);
            gValue.swap(value);
            return value;
        }
    };
    commons::qvSharedMutex gLock;
    // Slots are never shared outside the session; a slot of the map always holds a value.
    std::map<std::string, std::unique_ptr<Slot>, std::less<>> gAttributes QV_GUARDED_BY(gLock);
};

class fwSessionManager {
public:
    fwSessionManager(int64_t idleTimeoutMs, int32_t maxSessions,
                     std::shared_ptr<commons::qvClock> clock = commons::qvClock::system());

    // The live session of that id, marked as joined by its client; null when unknown or
    // expired (an expired one is dropped).
    [[nodiscard]] std::shared_ptr<fwHttpSession> find(const std::string& id);
    // A new fresh session under a fresh random id; never null (see the header for a full
    // table).
    [[nodiscard]] std::shared_ptr<fwHttpSession> create();
    // Moves the session to a fresh id (its contents stay); the old id is unknown afterwards.
    // Returns the new id.
    std::string renew(fwHttpSession& session);
    // Sessions in the table.
    [[nodiscard]] size_t size() const;
    // 32 lower-case hex digits of 16 random bytes; throws std::runtime_error when the random
    // generator fails.
    [[nodiscard]] static std::string newSessionId();

private:
    // Whether there is room for one more session after dropping what may be dropped.
    [[nodiscard]] bool makeRoomLocked(int64_t now) QV_REQUIRES(gLock);
    // Drops the back of the order when it has expired (or always, with force).
    [[nodiscard]] bool dropIdlestLocked(std::list<std::string>& order, int64_t now, bool force)
        QV_REQUIRES(gLock);
    void dropLocked(const std::string& id) QV_REQUIRES(gLock);

    const int64_t gIdleTimeoutMs;
    const size_t gMaxSessions;
    const std::shared_ptr<commons::qvClock> gClock;
    mutable commons::qvMutex gLock;
    std::unordered_map<std::string, std::shared_ptr<fwHttpSession>> gSessions QV_GUARDED_BY(gLock);
    // Session ids of each kind, most recently used first.
    std::list<std::string> gFreshOrder QV_GUARDED_BY(gLock);
    std::list<std::string> gJoinedOrder QV_GUARDED_BY(gLock);
};

}  // namespace qorvel::fw::httpcontainer
