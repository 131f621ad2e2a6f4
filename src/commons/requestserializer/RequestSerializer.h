// A registry of named counting locks: at most maxLocks holders per key at once, a bounded wait
// for a place, the entry of a key made on first demand and dropped once nobody holds or waits
// for it.
//
// Threads: any thread may call every operation. Two kinds of lock, never held together: the
// map lock of the key's part of the registry (the map is split by key hash; the lock guards
// that part and its entries' owner counts) and the monitor that an entry's waiters sleep on
// (shared by several keys). Holder counts change by compare-and-swap. Waits run on the
// registry's clock (steady time) and saturate: a wait of INT64_MAX blocks instead of
// overflowing.
//
// Lifetimes: entries are shared; the one handed to a caller stays valid after it has left the
// map, so a second unlock of it is reported without touching freed memory.
#pragma once

#include "commons/qorvelException.h"
#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qorvel::requestserializer {

// A lock not obtained within its wait.
class RequestSerializerTimeoutException : public commons::qorvelException {
public:
    using commons::qorvelException::qorvelException;
};

// Where waiters of an entry sleep: one of a fixed set shared by keys, chosen by the key's hash.
struct RequestSerializerMonitor {
    commons::qvMutex gLock;  // serialises waiting for a place with its release
    std::condition_variable gPlaceFree;
};

// The counting lock of one key.
class RequestSerializerEntry {
public:
    // The clock and the monitor must outlive every wait of the entry (the registry's do).
    // heldAtStart: holds already taken (by the caller that makes it).
    RequestSerializerEntry(std::string key, size_t keyHash, int32_t maxLocks, int32_t heldAtStart,
                           commons::qvClock& clock, RequestSerializerMonitor& monitor);
    RequestSerializerEntry(const RequestSerializerEntry&) = delete;
    RequestSerializerEntry& operator=(const RequestSerializerEntry&) = delete;

    // Threads holding or waiting for this entry; changed only under the registry's map lock.
    std::atomic<int32_t> gNoOfOwnerThreads{0};

    [[nodiscard]] const std::string& getIDParam() const { return gIDParam; }
    [[nodiscard]] size_t getKeyHash() const { return gKeyHash; }
    // One hold when a place frees within waitMs (0 or less: one test, no wait).
    [[nodiscard]] bool obtainLock(int64_t waitMs);
    // Gives one hold back (reported, and the count kept at 0, when none was held) and wakes
    // the waiters.
    void unlock();
    // "Entry for <key>. <held> out of max <max> locks held. Owner threads:<n>. \n", indented.
    void getDiagnosticsInfo(std::string& out, int32_t indent) const;
    [[nodiscard]] int32_t getMaxLocks() const { return gMaxLocks; }

private:
    // One place taken when one is free, without a lock.
    bool tryTake();

    friend class RequestSerializer;
    // Makes a retired entry that nobody refers to any more the new entry of a key (under the
    // map lock of its part, before it is published).
    void reuse(std::string_view key, size_t keyHash, int32_t maxLocks, int32_t heldAtStart,
               RequestSerializerMonitor& monitor);

    // Fixed while the entry is in use: set at creation or reuse, before it is published.
    std::string gIDParam;
    size_t gKeyHash;
    // Taken and given back by compare-and-swap, so that an uncontended hold takes no lock;
    // waiters sleep on the monitor.
    std::atomic<int32_t> gNumLocksHeld;
    // Waiters now sleeping or about to: unlock goes through the monitor only when there is
    // one. Both counters are sequentially consistent, so a waiter either sees the freed place
    // or is seen by the unlock.
    std::atomic<int32_t> gWaiters{0};
    int32_t gMaxLocks;
    commons::qvClock& gClock;
    RequestSerializerMonitor* gMonitor;
};

class RequestSerializer {
public:
    // The process-wide registry on the system clock (never destroyed).
    [[nodiscard]] static RequestSerializer& getObj();
    // A registry of its own (tests, or a component that wants separate keys).
    explicit RequestSerializer(
        std::shared_ptr<commons::qvClock> clock = commons::qvClock::system());
    RequestSerializer(const RequestSerializer&) = delete;
    RequestSerializer& operator=(const RequestSerializer&) = delete;

    // One hold on the key within waitMs, or null. maxLocks counts only when this call makes
    // the key's entry.
    [[nodiscard]] std::shared_ptr<RequestSerializerEntry> lockSafe(std::string_view key,
                                                                   int32_t maxLocks,
                                                                   int64_t waitMs);
    // As lockSafe; a refusal throws RequestSerializerTimeoutException
    // "Unable to obtain lock for <key>".
    [[nodiscard]] std::shared_ptr<RequestSerializerEntry> lock(std::string_view key,
                                                               int32_t maxLocks, int64_t waitMs);
    // Gives back one hold of a lock or lockSafe; a null entry does nothing.
    void unlock(const std::shared_ptr<RequestSerializerEntry>& entry);
    // Appends the frame lines and one line per entry.
    void getDiagnosticsInfo(std::string& out, int32_t indent);
    // Keys now in the map (diagnostics, tests).
    [[nodiscard]] size_t size() const;

private:
    // A key with its hash computed once: lookups on lock and unlock never hash again.
    struct KeyRef {
        std::string_view text;
        size_t hash;
        bool operator==(const KeyRef& o) const {
            // An entry's own key, looked up on unlock, is the very same characters.
            return (text.data() == o.text.data() && text.size() == o.text.size()) || text == o.text;
        }
    };
    struct KeyRefHash {
        size_t operator()(const KeyRef& k) const { return k.hash; }
    };
    // Keyed by a view of the entry's own key: the map holds the entry, so the view stays valid.
    using EntryMap =
        std::unordered_map<KeyRef, std::shared_ptr<RequestSerializerEntry>, KeyRefHash>;
    // The map is split by key hash, each part with its own lock (the map lock of its keys), so
    // that threads on different keys rarely meet. A removed node is kept, with its entry, for
    // the next insert; the entry is reused only once no caller refers to it any more.
    struct Shard {
        mutable commons::qvMutex Locker_EntryMap;
        EntryMap gEntryMap QV_GUARDED_BY(Locker_EntryMap);
        EntryMap::node_type gSpareNode QV_GUARDED_BY(Locker_EntryMap);
    };
    static constexpr size_t kShards = 16;
    static constexpr size_t kMonitors = 64;

    Shard& shardOf(size_t hash) { return gShards[(hash ^ (hash >> 29)) % kShards]; }

    const std::shared_ptr<commons::qvClock> gClock;
    Shard gShards[kShards];
    RequestSerializerMonitor gMonitors[kMonitors];
};

}  // namespace qorvel::requestserializer
