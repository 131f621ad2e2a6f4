#include "commons/fw/httpcontainer/fwSessionManager.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <utility>

namespace qorvel::fw::httpcontainer {

std::any fwHttpSession::getAttribute(const std::string& name) {
    Value value;
    {
        commons::qvReadLockGuard guard(gLock);
        auto it = gAttributes.find(name);
        if (it == gAttributes.end())
            return {};
        value = it->second->load();
    }
    return *value;
}

void fwHttpSession::setAttribute(const std::string& name, std::any value) {
    // The replaced value is destroyed after the lock is released: it may be a large object
    // (a control's row map), and the other requests of the session would wait for it.
    Value old;
    if (!value.has_value()) {
        commons::qvWriteLockGuard guard(gLock);
        auto it = gAttributes.find(name);
        if (it == gAttributes.end())
            return;
        old = it->second->load();
        gAttributes.erase(it);
        return;
    }
    auto fresh = std::make_shared<const std::any>(std::move(value));
    {
        // A name already held takes the new value under the shared lock.
        commons::qvReadLockGuard guard(gLock);
        auto it = gAttributes.find(name);
        if (it != gAttributes.end()) {
            old = it->second->exchange(std::move(fresh));
            return;
        }
    }
    commons::qvWriteLockGuard guard(gLock);
    auto [it, added] = gAttributes.try_emplace(name);
    if (added)
        it->second = std::make_unique<Slot>();
    old = it->second->exchange(std::move(fresh));
}

void fwHttpSession::removeAttribute(const std::string& name) {
    setAttribute(name, std::any());
}

fwSessionManager::fwSessionManager(int64_t idleTimeoutMs, int32_t maxSessions,
                                   std::shared_ptr<commons::qvClock> clock)
    : gIdleTimeoutMs(idleTimeoutMs),
      gMaxSessions(maxSessions < 1 ? 1 : static_cast<size_t>(maxSessions)),
      gClock(std::move(clock)) {}

std::string fwSessionManager::newSessionId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("fwSessionManager: the random generator failed");
    static const char* hex = "0123456789abcdef";
    std::string id;
    id.reserve(32);
    for (unsigned char b : bytes) {
        id.push_back(hex[b >> 4]);
        id.push_back(hex[b & 15]);
    }
    return id;
}

std::shared_ptr<fwHttpSession> fwSessionManager::find(const std::string& id) {
    const int64_t now = gClock->steadyMillis();
    commons::qvLockGuard guard(gLock);
    auto it = gSessions.find(id);
    if (it == gSessions.end())
        return nullptr;
    std::shared_ptr<fwHttpSession> session = it->second;
    if (now - session->gLastAccessMs.load() >= gIdleTimeoutMs) {
        dropLocked(id);
        return nullptr;
    }
    session->gLastAccessMs.store(now);
    std::list<std::string>& from = session->gJoined.load() ? gJoinedOrder : gFreshOrder;
    gJoinedOrder.splice(gJoinedOrder.begin(), from, session->gUsePosition);
    session->gJoined.store(true);
    return session;
}

std::shared_ptr<fwHttpSession> fwSessionManager::create() {
    auto session = std::make_shared<fwHttpSession>(newSessionId());
    const int64_t now = gClock->steadyMillis();
    session->gLastAccessMs.store(now);
    commons::qvLockGuard guard(gLock);
    if (!makeRoomLocked(now))
        return session;
    std::string id = session->getId();
    gFreshOrder.push_front(id);
    session->gUsePosition = gFreshOrder.begin();
    gSessions.emplace(std::move(id), session);
    return session;
}

std::string fwSessionManager::renew(fwHttpSession& session) {
    std::string fresh = newSessionId();
    commons::qvLockGuard guard(gLock);
    const std::string old = session.getId();
    auto it = gSessions.find(old);
    if (it == gSessions.end() || it->second.get() != &session)
        return old;
    std::shared_ptr<fwHttpSession> keep = std::move(it->second);
    gSessions.erase(it);
    *session.gUsePosition = fresh;
    {
        commons::qvLockGuard idGuard(session.gIdLock);
        session.gId = fresh;
    }
    gSessions.emplace(fresh, std::move(keep));
    return fresh;
}

void fwSessionManager::dropLocked(const std::string& id) {
    auto it = gSessions.find(id);
    if (it == gSessions.end())
        return;
    fwHttpSession& session = *it->second;
    (session.gJoined.load() ? gJoinedOrder : gFreshOrder).erase(session.gUsePosition);
    gSessions.erase(it);
}

bool fwSessionManager::dropIdlestLocked(std::list<std::string>& order, int64_t now, bool force) {
    if (order.empty())
        return false;
    const std::string idlest = order.back();
    if (!force && now - gSessions.at(idlest)->gLastAccessMs.load() < gIdleTimeoutMs)
        return false;
    dropLocked(idlest);
    return true;
}

bool fwSessionManager::makeRoomLocked(int64_t now) {
    // The idlest of each kind are at the back: expired ones go first, then the oldest fresh
    // session; a live joined session is never dropped for room.
    while (dropIdlestLocked(gJoinedOrder, now, false) ||
           dropIdlestLocked(gFreshOrder, now, false)) {
    }
    if (gSessions.size() < gMaxSessions)
        return true;
    return dropIdlestLocked(gFreshOrder, now, true);
}

size_t fwSessionManager::size() const {
    commons::qvLockGuard guard(gLock);
    return gSessions.size();
}

}  // namespace qorvel::fw::httpcontainer
