#include "commons/fw/httpcontainer/fwSessionManager.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace qorvel::fw::httpcontainer {

std::any fwHttpSession::getAttribute(const std::string& name) {
    commons::qvLockGuard guard(gLock);
    auto it = gAttributes.find(name);
    return it == gAttributes.end() ? std::any() : it->second;
}

void fwHttpSession::setAttribute(const std::string& name, std::any value) {
    commons::qvLockGuard guard(gLock);
    if (value.has_value())
        gAttributes[name] = std::move(value);
    else
        gAttributes.erase(name);
}

void fwHttpSession::removeAttribute(const std::string& name) {
    commons::qvLockGuard guard(gLock);
    gAttributes.erase(name);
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
    if (now - it->second->gLastAccessMs.load() >= gIdleTimeoutMs) {
        gSessions.erase(it);
        return nullptr;
    }
    it->second->gLastAccessMs.store(now);
    it->second->gJoined.store(true);
    return it->second;
}

std::shared_ptr<fwHttpSession> fwSessionManager::create() {
    auto session = std::make_shared<fwHttpSession>(newSessionId());
    session->gLastAccessMs.store(gClock->steadyMillis());
    commons::qvLockGuard guard(gLock);
    makeRoomLocked();
    gSessions[session->getId()] = session;
    return session;
}

void fwSessionManager::makeRoomLocked() {
    if (gSessions.size() < gMaxSessions)
        return;
    const int64_t now = gClock->steadyMillis();
    for (auto it = gSessions.begin(); it != gSessions.end();) {
        if (now - it->second->gLastAccessMs.load() >= gIdleTimeoutMs)
            it = gSessions.erase(it);
        else
            ++it;
    }
    while (gSessions.size() >= gMaxSessions) {
        auto oldest = gSessions.begin();
        for (auto it = gSessions.begin(); it != gSessions.end(); ++it) {
            if (it->second->gLastAccessMs.load() < oldest->second->gLastAccessMs.load())
                oldest = it;
        }
        gSessions.erase(oldest);
    }
}

size_t fwSessionManager::size() const {
    commons::qvLockGuard guard(gLock);
    return gSessions.size();
}

}  // namespace qorvel::fw::httpcontainer
