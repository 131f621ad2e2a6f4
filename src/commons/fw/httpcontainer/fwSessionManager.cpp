#include "commons/fw/httpcontainer/fwSessionManager.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <utility>

namespace qorvel::fw::httpcontainer {

std::any fwHttpSession::getAttribute(const std::string& name) {
    commons::qvLockGuard guard(gLock);
    auto it = gAttributes.find(name);
    return it == gAttributes.end() ? std::any() : it->second;
}

void fwHttpSession::setAttribute(const std::string& name, std::any value) {
    // The replaced value is destroyed after the lock is released: it may be a large object
    // (a control's row map), and every request of the session waits on this lock.
    std::any old;
    {
        commons::qvLockGuard guard(gLock);
        auto it = gAttributes.find(name);
        if (value.has_value()) {
            if (it == gAttributes.end())
                gAttributes.emplace(name, std::move(value));
            else
                old = std::exchange(it->second, std::move(value));
        } else if (it != gAttributes.end()) {
            old = std::move(it->second);
            gAttributes.erase(it);
        }
    }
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
    session->gJoined.store(true);
    gUseOrder.splice(gUseOrder.begin(), gUseOrder, session->gUsePosition);
    return session;
}

std::shared_ptr<fwHttpSession> fwSessionManager::create() {
    auto session = std::make_shared<fwHttpSession>(newSessionId());
    session->gLastAccessMs.store(gClock->steadyMillis());
    commons::qvLockGuard guard(gLock);
    makeRoomLocked();
    gUseOrder.push_front(session->getId());
    session->gUsePosition = gUseOrder.begin();
    gSessions[session->getId()] = session;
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
    gSessions[fresh] = std::move(keep);
    return fresh;
}

void fwSessionManager::dropLocked(const std::string& id) {
    auto it = gSessions.find(id);
    if (it == gSessions.end())
        return;
    gUseOrder.erase(it->second->gUsePosition);
    gSessions.erase(it);
}

void fwSessionManager::makeRoomLocked() {
    const int64_t now = gClock->steadyMillis();
    // The idlest sessions are at the back: drop the expired ones, then whatever the cap needs.
    while (!gUseOrder.empty()) {
        const std::string& idlest = gUseOrder.back();
        bool expired = now - gSessions.at(idlest)->gLastAccessMs.load() >= gIdleTimeoutMs;
        if (!expired && gSessions.size() < gMaxSessions)
            break;
        dropLocked(std::string(idlest));
    }
}

size_t fwSessionManager::size() const {
    commons::qvLockGuard guard(gLock);
    return gSessions.size();
}

}  // namespace qorvel::fw::httpcontainer
