// Web sessions of the HTTP container: 128-bit random ids from OpenSSL (the server never takes
// an id it did not make), expiry after an idle time, and a cap on their number (when full,
// expired sessions go first, then the one idle longest). Sessions are kept in the order of
// their last use, so dropping the idlest costs O(1): clients without cookies (each of whose
// requests makes a session) cannot make session creation slow.
//
// Thread-safe: one lock over the table; each session locks its own attributes.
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
    // Position in the manager's use order; guarded by the manager's lock.
    std::list<std::string>::iterator gUsePosition;
    commons::qvMutex gLock;
    std::map<std::string, std::any> gAttributes QV_GUARDED_BY(gLock);
};

class fwSessionManager {
public:
    fwSessionManager(int64_t idleTimeoutMs, int32_t maxSessions,
                     std::shared_ptr<commons::qvClock> clock = commons::qvClock::system());

    // The live session of that id, marked as joined by its client; null when unknown or
    // expired (an expired one is dropped).
    [[nodiscard]] std::shared_ptr<fwHttpSession> find(const std::string& id);
    // A new session under a fresh random id.
    [[nodiscard]] std::shared_ptr<fwHttpSession> create();
    // Moves the session to a fresh id (its contents stay); the old id is unknown afterwards.
    // Returns the new id.
    std::string renew(fwHttpSession& session);
    [[nodiscard]] size_t size() const;
    // 32 lower-case hex digits of 16 random bytes; throws std::runtime_error when the random
    // generator fails.
    [[nodiscard]] static std::string newSessionId();

private:
    void makeRoomLocked() QV_REQUIRES(gLock);
    void dropLocked(const std::string& id) QV_REQUIRES(gLock);

    const int64_t gIdleTimeoutMs;
    const size_t gMaxSessions;
    const std::shared_ptr<commons::qvClock> gClock;
    mutable commons::qvMutex gLock;
    std::unordered_map<std::string, std::shared_ptr<fwHttpSession>> gSessions QV_GUARDED_BY(gLock);
    // Session ids, most recently used first.
    std::list<std::string> gUseOrder QV_GUARDED_BY(gLock);
};

}  // namespace qorvel::fw::httpcontainer
