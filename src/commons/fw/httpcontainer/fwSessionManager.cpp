/*
 * Holds the web sessions in a table keyed by id, with each session's attributes in slots of their
 * own. A stored session sits in gSessions, in one of the two use orders and, when its client is
 * known, in that client's ClientShare; dropLocked takes it out of all of them together. gJoined
 * tells which lists hold a session, so it may change only along with the move between them. The
 * manager's lock is taken before a session's gIdLock, never after it.
 */
#include "commons/fw/httpcontainer/fwSessionManager.h"

#include <arpa/inet.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace qorvel::fw::httpcontainer {

// Only the pointer is copied under the locks; the std::any is copied after their release. The
// shared pointer keeps that value alive even when another request replaces or removes the
// attribute meanwhile.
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
    // Another request may have added the name between the two locks, so the map is looked up
    // again. The exclusive lock is held until the exchange, because getAttribute dereferences what
    // it loads and a new slot starts with a null pointer.
    auto [it, added] = gAttributes.try_emplace(name);
    if (added)
        it->second = std::make_unique<Slot>();
    old = it->second->exchange(std::move(fresh));
}

void fwHttpSession::removeAttribute(const std::string& name) {
    setAttribute(name, std::any());
}

// With maxSessions 100, a share of 0 or 150 becomes 100 and a share of 20 stays 20.
// gMaxSessionsPerClient is computed from gMaxSessions, so it must stay declared after it in the
// class.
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
    // 2001:db8:1:2::5 becomes v6:20010db800010002, as does every other address of that /64.
    std::string key = "v6:";
    for (int i = 0; i < 8; ++i) {
        key.push_back(hex[bytes[i] >> 4]);
        key.push_back(hex[bytes[i] & 15]);
    }
    return key;
}

std::string fwSessionManager::newSessionId() {
    unsigned char bytes[16];
    // Any result but 1 means the bytes can't be used, so no id is made from them.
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
    // A session idle for exactly the timeout is already expired, the same limit as in
    // dropIdlestLocked.
    if (now - session->gLastAccessMs.load() >= gIdleTimeoutMs) {
        dropLocked(id);
        return nullptr;
    }
    session->gLastAccessMs.store(now);
    // gJoined must still be false here and where from is chosen, as it names the lists the session
    // is in now. Once it is true, dropLocked no longer touches the client's fresh list, so the
    // entry has to leave that list first.
    if (!session->gJoined.load())
        leaveClientFreshOrderLocked(*session);
    std::list<std::string>& from = session->gJoined.load() ? gJoinedOrder : gFreshOrder;
    gJoinedOrder.splice(gJoinedOrder.begin(), from, placeOf(*session).usePosition);
    session->gJoined.store(true);
    return session;
}

std::shared_ptr<fwHttpSession> fwSessionManager::create(std::string_view clientAddress) {
    auto session = std::make_shared<fwHttpSession>(newSessionId());
    const int64_t now = gClock->steadyMillis();
    session->gLastAccessMs.store(now);
    std::string client = clientAddress.empty() ? std::string() : clientKeyOf(clientAddress);
    commons::qvLockGuard guard(gLock);
    // Without room the session goes back to the caller unstored: find won't know its id, and renew
    // leaves that id as it is.
    if (!makeRoomLocked(now, client))
        return session;
    std::string id = session->getId();
    gFreshOrder.push_front(id);
    placeOf(*session).usePosition = gFreshOrder.begin();
    if (!client.empty()) {
        ClientShare& share = gClients[client];
        ++share.gCount;
        share.gFresh.push_front(session.get());
        placeOf(*session).clientFreshPosition = share.gFresh.begin();
        placeOf(*session).client = std::move(client);
    }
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
    // keep holds the session while its old entry is erased. The id in the use order is then
    // overwritten in place, so the session keeps its rank; it must match the new map key, because
    // dropIdlestLocked looks the session up by it.
    std::shared_ptr<fwHttpSession> keep = std::move(it->second);
    gSessions.erase(it);
    *placeOf(session).usePosition = fresh;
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
    (session.gJoined.load() ? gJoinedOrder : gFreshOrder).erase(placeOf(session).usePosition);
    // The share is settled before the map entry goes, since that entry may be the last owner of
    // the object session refers to.
    if (!placeOf(session).client.empty()) {
        auto share = gClients.find(placeOf(session).client);
        if (!session.gJoined.load())
            share->second.gFresh.erase(placeOf(session).clientFreshPosition);
        if (--share->second.gCount == 0)
            gClients.erase(share);
    }
    gSessions.erase(it);
}

void fwSessionManager::leaveClientFreshOrderLocked(fwHttpSession& session) {
    if (!placeOf(session).client.empty())
        gClients.at(placeOf(session).client).gFresh.erase(placeOf(session).clientFreshPosition);
}

bool fwSessionManager::makeRoomInShareLocked(const std::string& client) {
    auto share = gClients.find(client);
    if (share == gClients.end() || share->second.gCount < gMaxSessionsPerClient)
        return true;
    // With only joined sessions there is nothing to give up. Otherwise the back of the list, the
    // fresh session made longest ago, goes even if it is still live.
    if (share->second.gFresh.empty())
        return false;
    dropLocked(share->second.gFresh.back()->getId());
    return true;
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

bool fwSessionManager::makeRoomLocked(int64_t now, const std::string& client) {
    // The idlest of each kind are at the back: expired ones go first, then the client's own
    // oldest fresh session when it is at its share, then the oldest fresh session; a live
    // joined session is never dropped for room.
    while (dropIdlestLocked(gJoinedOrder, now, false) ||
           dropIdlestLocked(gFreshOrder, now, false)) {
    }
    // The share is checked before the table's cap: when the client gives up a session of its own,
    // that also frees a place in the table, and no other client loses one.
    if (!client.empty() && !makeRoomInShareLocked(client))
        return false;
    if (gSessions.size() < gMaxSessions)
        return true;
    return dropIdlestLocked(gFreshOrder, now, true);
}

size_t fwSessionManager::size() const {
    // Expired sessions still count until a find or create drops them.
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
