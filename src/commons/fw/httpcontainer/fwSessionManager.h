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
// Each client (an IPv4 address, or the /64 network of an IPv6 address) holds at most its share
// of the table: a client at its share gives up its own fresh session made longest ago, and when
// all of its sessions are joined and live it gets a session for its request only. So one
// client that makes and joins sessions at will fills only its share, and the rest of the table
// stays open to everyone else. A session made without a client address counts to no share.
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
    // Its place in the manager's use order of its kind, its client's key (empty: none) and,
    // while fresh, its place in its client's fresh order. Reached only through
    // fwSessionManager::placeOf, which requires the manager's lock.
    struct Place {
        std::list<std::string>::iterator usePosition;
        std::string client;
        std::list<fwHttpSession*>::iterator clientFreshPosition;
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

    // The live session of that id, marked as joined by its client; null when unknown or
    // expired (an expired one is dropped).
    [[nodiscard]] std::shared_ptr<fwHttpSession> find(const std::string& id);
    // A new fresh session under a fresh random id for the client of that address (text as
    // the socket gives it; empty: no client known); never null (see the header for a full
    // table and a client at its share).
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
    // Whether there is room for one more session of that client (empty: none) after dropping
    // what may be dropped.
    [[nodiscard]] bool makeRoomLocked(int64_t now, const std::string& client) QV_REQUIRES(gLock);
    // Drops the back of the order when it has expired (or always, with force).
    [[nodiscard]] bool dropIdlestLocked(std::list<std::string>& order, int64_t now, bool force)
        QV_REQUIRES(gLock);
    void dropLocked(const std::string& id) QV_REQUIRES(gLock);
    // Whether the client may keep one more session, after giving up its oldest fresh one.
    [[nodiscard]] bool makeRoomInShareLocked(const std::string& client) QV_REQUIRES(gLock);
    void leaveClientFreshOrderLocked(fwHttpSession& session) QV_REQUIRES(gLock);
    // A session's place in the bookkeeping below.
    fwHttpSession::Place& placeOf(fwHttpSession& session) QV_REQUIRES(gLock) {
        return session.gPlace;
    }

    // A client's sessions: how many the table holds and its fresh ones, most recently used
    // first. Kept only while it holds a session.
    struct ClientShare {
        size_t gCount = 0;
        std::list<fwHttpSession*> gFresh;
    };

    const int64_t gIdleTimeoutMs;
    const size_t gMaxSessions;
    const size_t gMaxSessionsPerClient;
    const std::shared_ptr<commons::qvClock> gClock;
    mutable commons::qvMutex gLock;
    std::unordered_map<std::string, std::shared_ptr<fwHttpSession>> gSessions QV_GUARDED_BY(gLock);
    // Session ids of each kind, most recently used first.
    std::list<std::string> gFreshOrder QV_GUARDED_BY(gLock);
    std::list<std::string> gJoinedOrder QV_GUARDED_BY(gLock);
    std::unordered_map<std::string, ClientShare> gClients QV_GUARDED_BY(gLock);
};

}  // namespace qorvel::fw::httpcontainer
