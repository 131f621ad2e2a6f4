// Web sessions of the HTTP container: 128-bit random ids from OpenSSL (the server never takes
// an id it did not make), expiry after an idle time, and a cap on their number.
//
// Any client can make sessions at will (every request without a cookie makes one), and can come
// back with their cookies at will too. So each session is known by how far it has been used: a
// session is *fresh* until its client comes back with its cookie, *joined* when it has come back
// once, and *in use* when it has come back again. A flood makes fresh and joined sessions
// cheaply; a visitor's session is in use from its second page on.
//
// Each client (an IPv4 address, or the /64 network of an IPv6 address) holds at most its share
// of the table: a client at its share gives up its own fresh session made longest ago, and when
// none of its sessions is fresh it gets a session for its request only (kept nowhere: its next
// request starts afresh). Sessions made without a client address count to no share; for room
// they count as one client.
//
// When the table is full, expired sessions go first; then the client holding the most sessions
// gives up one: its fresh session made longest ago, else its joined one used longest ago, else
// its session in use used longest ago (ties between clients: the one that came first). So the
// table never holds more than the cap, a new visitor always gets a session that is kept, and a
// flood from many addresses, each within its share, ends the sessions of the addresses holding
// the most, never those of a client holding fewer. Every step costs amortised O(log clients).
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
#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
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
    // How far its client has used it (see the header); an index of ClientShare::gByUse.
    enum Use : uint8_t { kFresh, kJoined, kInUse, kUses };
    // Its place in the manager's use order, its client's key (empty: none), how far it has
    // been used and its place in its client's order of that use. Reached only through
    // fwSessionManager::placeOf, which requires the manager's lock.
    struct Place {
        std::list<fwHttpSession*>::iterator usePosition;
        std::string client;
        Use use = kFresh;
        std::list<fwHttpSession*>::iterator clientPosition;
    };
    Place gPlace;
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
    // maxSessionsPerClient: a client's share (below 1, or above maxSessions: the whole table).
    fwSessionManager(int64_t idleTimeoutMs, int32_t maxSessions,
                     std::shared_ptr<commons::qvClock> clock = commons::qvClock::system(),
                     int32_t maxSessionsPerClient = 0);

    // The live session of that id, marked as used once more by its client; null when unknown
    // or expired (an expired one is dropped).
    [[nodiscard]] std::shared_ptr<fwHttpSession> find(const std::string& id);
    // A new fresh session under a fresh random id for the client of that address (text as
    // the socket gives it; empty: no client known); never null (see the header for a client
    // at its share).
    [[nodiscard]] std::shared_ptr<fwHttpSession> create(std::string_view clientAddress = {});
    // Moves the session to a fresh id (its contents stay); the old id is unknown afterwards.
    // Returns the new id.
    std::string renew(fwHttpSession& session);
    // Sessions in the table.
    [[nodiscard]] size_t size() const;
    // Sessions in the table made for that client address.
    [[nodiscard]] size_t sizeOfClient(std::string_view clientAddress) const;
    // 32 lower-case hex digits of 16 random bytes; throws std::runtime_error when the random
    // generator fails.
    [[nodiscard]] static std::string newSessionId();
    // The client whose share an address counts to: an IPv4 address (also one mapped into
    // IPv6) as its dotted text, an IPv6 address (with or without a zone) as "v6:" and its
    // first 64 bits in hex; any other text as itself.
    [[nodiscard]] static std::string clientKeyOf(std::string_view address);

private:
    // A client's sessions: how many the table holds and, for each use, its sessions most
    // recently used first. Kept only while it holds a session.
    struct ClientShare {
        size_t gCount = 0;
        // Orders clients that hold as many sessions: the one that came first gives up first.
        uint64_t gArrival = 0;
        std::array<std::list<fwHttpSession*>, fwHttpSession::kUses> gByUse;
    };
    // The clients holding the most sessions first.
    struct MostFirst {
        bool operator()(const ClientShare* a, const ClientShare* b) const {
            return a->gCount != b->gCount ? a->gCount > b->gCount : a->gArrival < b->gArrival;
        }
    };

    // Whether there is room for one more session of that client (empty: none) after dropping
    // what may be dropped.
    [[nodiscard]] bool makeRoomLocked(int64_t now, const std::string& client) QV_REQUIRES(gLock);
    void enterLocked(std::shared_ptr<fwHttpSession> session, std::string client) QV_REQUIRES(gLock);
    // Marks a use: to the front of the orders, one step further in its client's uses.
    void touchLocked(fwHttpSession& session) QV_REQUIRES(gLock);
    void dropLocked(fwHttpSession& session) QV_REQUIRES(gLock);
    // The client's least valuable session: its oldest fresh, else its idlest joined, else its
    // idlest in use.
    void dropCheapestOfLocked(ClientShare& share) QV_REQUIRES(gLock);
    void recountLocked(ClientShare& share, int delta) QV_REQUIRES(gLock);
    // A session's place in the bookkeeping below.
    fwHttpSession::Place& placeOf(fwHttpSession& session) QV_REQUIRES(gLock) {
        return session.gPlace;
    }

    const int64_t gIdleTimeoutMs;
    const size_t gMaxSessions;
    const size_t gMaxSessionsPerClient;
    const std::shared_ptr<commons::qvClock> gClock;
    mutable commons::qvMutex gLock;
    std::unordered_map<std::string, std::shared_ptr<fwHttpSession>> gSessions QV_GUARDED_BY(gLock);
    // Every session, most recently used first: the idlest is at the back.
    std::list<fwHttpSession*> gUseOrder QV_GUARDED_BY(gLock);
    // Keyed by client key; "" holds the sessions made without an address. Elements stay put
    // (unordered_map nodes), so gBySize points at them.
    std::unordered_map<std::string, ClientShare> gClients QV_GUARDED_BY(gLock);
    std::set<ClientShare*, MostFirst> gBySize QV_GUARDED_BY(gLock);
    uint64_t gArrivals QV_GUARDED_BY(gLock) = 0;
};

}  // namespace qorvel::fw::httpcontainer
