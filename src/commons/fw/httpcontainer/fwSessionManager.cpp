#include "commons/fw/httpcontainer/fwSessionManager.h"

#include <arpa/inet.h>
#include <openssl/rand.h>

#include <algorithm>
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
                                   std::shared_ptr<commons::qvClock> clock,
                                   int32_t maxSessionsPerClient)
    : gIdleTimeoutMs(idleTimeoutMs),
      gMaxSessions(maxSessions < 1 ? 1 : static_cast<size_t>(maxSessions)),
      gMaxSessionsPerClient(maxSessionsPerClient < 1 ||
                                    static_cast<size_t>(maxSessionsPerClient) > gMaxSessions
                                ? gMaxSessions
                                : static_cast<size_t>(maxSessionsPerClient)),
      gClock(std::move(clock)) {}

namespace {

std::string dottedQuad(const unsigned char* b) {
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

}  // namespace

std::string fwSessionManager::clientKeyOf(std::string_view address) {
    std::string text(address);
    unsigned char bytes[16];
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1)
        return dottedQuad(bytes);
    // A zone ("fe80::1%eth0") names the link of this host the address was reached on: the
    // client is the address's.
    if (const size_t zone = text.find('%'); zone != std::string::npos && text.find(':') < zone)
        text.erase(zone);
    if (inet_pton(AF_INET6, text.c_str(), bytes) != 1)
        return std::string(address);
    static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(bytes, bytes + 12, kMappedPrefix))
        return dottedQuad(bytes + 12);
    // One site usually gets a /64 and picks the rest of its addresses at will.
    static const char* hex = "0123456789abcdef";
    std::string key = "v6:";
    for (int i = 0; i < 8; ++i) {
        key.push_back(hex[bytes[i] >> 4]);
        key.push_back(hex[bytes[i] & 15]);
    }
    return key;
}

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
        dropLocked(*session);
        return nullptr;
    }
    session->gLastAccessMs.store(now);
    touchLocked(*session);
    session->gJoined.store(true);
    return session;
}

std::shared_ptr<fwHttpSession> fwSessionManager::create(std::string_view clientAddress) {
    auto session = std::make_shared<fwHttpSession>(newSessionId());
    const int64_t now = gClock->steadyMillis();
    session->gLastAccessMs.store(now);
    std::string client = clientAddress.empty() ? std::string() : clientKeyOf(clientAddress);
    commons::qvLockGuard guard(gLock);
    if (makeRoomLocked(now, client))
        enterLocked(session, std::move(client));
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
    {
        commons::qvLockGuard idGuard(session.gIdLock);
        session.gId = fresh;
    }
    gSessions.emplace(fresh, std::move(keep));
    return fresh;
}

void fwSessionManager::recountLocked(ClientShare& share, int delta) {
    if (share.gCount > 0)
        gBySize.erase(&share);
    share.gCount = static_cast<size_t>(static_cast<int64_t>(share.gCount) + delta);
    if (share.gCount > 0)
        gBySize.insert(&share);
}

void fwSessionManager::enterLocked(std::shared_ptr<fwHttpSession> session, std::string client) {
    fwHttpSession::Place& place = placeOf(*session);
    gUseOrder.push_front(session.get());
    place.usePosition = gUseOrder.begin();
    auto [share, added] = gClients.try_emplace(client);
    if (added)
        share->second.gArrival = gArrivals++;
    std::list<fwHttpSession*>& fresh = share->second.gByUse[fwHttpSession::kFresh];
    fresh.push_front(session.get());
    place.clientPosition = fresh.begin();
    place.use = fwHttpSession::kFresh;
    place.client = std::move(client);
    recountLocked(share->second, +1);
    std::string id = session->getId();
    gSessions.emplace(std::move(id), std::move(session));
}

void fwSessionManager::touchLocked(fwHttpSession& session) {
    fwHttpSession::Place& place = placeOf(session);
    gUseOrder.splice(gUseOrder.begin(), gUseOrder, place.usePosition);
    ClientShare& share = gClients.at(place.client);
    std::list<fwHttpSession*>& from = share.gByUse[place.use];
    if (place.use != fwHttpSession::kInUse)
        place.use = static_cast<fwHttpSession::Use>(place.use + 1);
    std::list<fwHttpSession*>& to = share.gByUse[place.use];
    to.splice(to.begin(), from, place.clientPosition);
}

void fwSessionManager::dropLocked(fwHttpSession& session) {
    fwHttpSession::Place& place = placeOf(session);
    gUseOrder.erase(place.usePosition);
    auto share = gClients.find(place.client);
    share->second.gByUse[place.use].erase(place.clientPosition);
    recountLocked(share->second, -1);
    if (share->second.gCount == 0)
        gClients.erase(share);
    // Last: the table's pointer may be the session's last owner.
    gSessions.erase(session.getId());
}

void fwSessionManager::dropCheapestOfLocked(ClientShare& share) {
    for (auto& sessions : share.gByUse) {
        if (!sessions.empty()) {
            dropLocked(*sessions.back());
            return;
        }
    }
}

bool fwSessionManager::makeRoomLocked(int64_t now, const std::string& client) {
    while (!gUseOrder.empty() && now - gUseOrder.back()->gLastAccessMs.load() >= gIdleTimeoutMs)
        dropLocked(*gUseOrder.back());
    if (!client.empty()) {
        auto share = gClients.find(client);
        if (share != gClients.end() && share->second.gCount >= gMaxSessionsPerClient) {
            std::list<fwHttpSession*>& fresh = share->second.gByUse[fwHttpSession::kFresh];
            if (fresh.empty())
                return false;
            dropLocked(*fresh.back());
        }
    }
    if (gSessions.size() >= gMaxSessions)
        dropCheapestOfLocked(**gBySize.begin());
    return true;
}

size_t fwSessionManager::size() const {
    commons::qvLockGuard guard(gLock);
    return gSessions.size();
}

size_t fwSessionManager::sizeOfClient(std::string_view clientAddress) const {
    const std::string client = clientKeyOf(clientAddress);
    commons::qvLockGuard guard(gLock);
    auto share = gClients.find(client);
    return share == gClients.end() ? 0 : share->second.gCount;
}

}  // namespace qorvel::fw::httpcontainer
