#include "commons/requestserializer/RequestSerializer.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvLifetime.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace qorvel::requestserializer {

using commons::qvLockGuard;
using commons::qvUniqueLock;
namespace qorvelComn = commons::qorvelComn;

namespace {

// Longest single sleep of a wait: far-off deadlines are reached in slices, so that no clock
// has to turn a deadline near INT64_MAX milliseconds into its own finer units.
constexpr int64_t kMaxSliceMs = 24LL * 60 * 60 * 1000;

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

// Reuse of retired entries rests on a fence, which the thread sanitizer does not model: its
// builds make a new entry every time.
#if defined(__SANITIZE_THREAD__)
#define QV_RS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_RS_TSAN 1
#endif
#endif
#ifdef QV_RS_TSAN
constexpr bool kReuseEntries = false;
void acquireFence() {}
#else
constexpr bool kReuseEntries = true;
void acquireFence() {
    std::atomic_thread_fence(std::memory_order_acquire);
}
#endif

// Under the entry's map lock, the only writer: a plain store, no read-modify-write.
int32_t addOwners(RequestSerializerEntry& e, int32_t delta) {
    int32_t n = e.gNoOfOwnerThreads.load(std::memory_order_relaxed) + delta;
    e.gNoOfOwnerThreads.store(n, std::memory_order_relaxed);
    return n;
}

void appendIndent(std::string& out, int32_t indent) {
    for (int32_t i = 0; i < indent; ++i)
        out += "   ";
}

}  // namespace

// ---- RequestSerializerEntry ----

RequestSerializerEntry::RequestSerializerEntry(std::string key, size_t keyHash, int32_t maxLocks,
                                               int32_t heldAtStart, commons::qvClock& clock,
                                               RequestSerializerMonitor& monitor)
    : gIDParam(std::move(key)),
      gKeyHash(keyHash),
      gNumLocksHeld(heldAtStart),
      gMaxLocks(maxLocks),
      gClock(clock),
      gMonitor(&monitor) {}

void RequestSerializerEntry::reuse(std::string_view key, size_t keyHash, int32_t maxLocks,
                                   int32_t heldAtStart, RequestSerializerMonitor& monitor) {
    gIDParam.assign(key);
    gKeyHash = keyHash;
    gMaxLocks = maxLocks;
    gMonitor = &monitor;
    gNumLocksHeld.store(heldAtStart, std::memory_order_relaxed);
    gWaiters.store(0, std::memory_order_relaxed);
    gNoOfOwnerThreads.store(0, std::memory_order_relaxed);
}

bool RequestSerializerEntry::tryTake() {
    int32_t held = gNumLocksHeld.load();
    while (held < gMaxLocks)
        if (gNumLocksHeld.compare_exchange_weak(held, held + 1))
            return true;
    return false;
}

bool RequestSerializerEntry::obtainLock(int64_t waitMs) {
    if (tryTake())
        return true;
    if (waitMs <= 0)
        return false;
    qvUniqueLock lk(gMonitor->gLock);
    const int64_t start = gClock.steadyMillis();
    const int64_t deadline = saturatingAdd(start, waitMs);
    gWaiters.fetch_add(1);
    bool taken = false;
    for (;;) {
        const int64_t now = gClock.steadyMillis();
        if (now >= deadline) {
            taken = tryTake();
            break;
        }
        if (gClock.waitUntil(gMonitor->gPlaceFree, lk.native(),
                             std::min(deadline, saturatingAdd(now, kMaxSliceMs)),
                             [&] { return tryTake(); })) {
            taken = true;
            break;
        }
    }
    gWaiters.fetch_sub(1);
    return taken;
}

void RequestSerializerEntry::unlock() {
    // Never below 0, not even for a moment: a taker must never see a negative count.
    int32_t held = gNumLocksHeld.load();
    for (;;) {
        if (held <= 0) {
            qorvelComn::showInternalError(
                "Called an unlock for a RequestSerializerEntry that was not locked");
            break;
        }
        if (gNumLocksHeld.compare_exchange_weak(held, held - 1))
            break;
    }
    if (gWaiters.load() > 0) {
        // Through the lock: a waiter between its test and its sleep cannot miss the wake-up.
        { qvLockGuard g(gMonitor->gLock); }
        // All: the monitor is shared with other keys, whose waiters would take the wake-up.
        gMonitor->gPlaceFree.notify_all();
    }
}

void RequestSerializerEntry::getDiagnosticsInfo(std::string& out, int32_t indent) const {
    appendIndent(out, indent);
    out += "Entry for " + gIDParam + ". " + std::to_string(gNumLocksHeld.load()) + " out of max " +
           std::to_string(gMaxLocks) +
           " locks held. Owner threads:" + std::to_string(gNoOfOwnerThreads.load()) + ". \n";
}

// ---- RequestSerializer ----

RequestSerializer& RequestSerializer::getObj() {
    static commons::qvProcessLifetime<RequestSerializer> gObj;
    return *gObj;
}

RequestSerializer::RequestSerializer(std::shared_ptr<commons::qvClock> clock)
    : gClock(clock ? std::move(clock) : commons::qvClock::system()) {}

std::shared_ptr<RequestSerializerEntry> RequestSerializer::lockSafe(std::string_view key,
                                                                    int32_t maxLocks,
                                                                    int64_t waitMs) {
    const size_t hash = std::hash<std::string_view>()(key);
    Shard& shard = shardOf(hash);
    std::shared_ptr<RequestSerializerEntry> entry;
    bool created = false;
    {
        qvLockGuard g(shard.Locker_EntryMap);
        auto it = shard.gEntryMap.find(KeyRef{key, hash});
        if (it == shard.gEntryMap.end()) {
            // Made with the caller's hold already taken when there is a place at all: nobody
            // else sees it before it is in the map.
            created = maxLocks >= 1;
            RequestSerializerMonitor& monitor = gMonitors[hash % kMonitors];
            auto& spare = shard.gSpareNode;
            if (kReuseEntries && spare && spare.mapped().use_count() == 1) {
                // The last caller's reference is gone; its release pairs with this acquire.
                acquireFence();
                entry = spare.mapped();
                entry->reuse(key, hash, maxLocks, created ? 1 : 0, monitor);
            } else {
                entry = std::make_shared<RequestSerializerEntry>(std::string(key), hash, maxLocks,
                                                                 created ? 1 : 0, *gClock, monitor);
            }
            const KeyRef ref{entry->getIDParam(), hash};
            if (spare) {
                spare.key() = ref;
                spare.mapped() = entry;
                shard.gEntryMap.insert(std::move(spare));
                spare = {};
            } else {
                shard.gEntryMap.emplace(ref, entry);
            }
        } else {
            entry = it->second;
        }
        addOwners(*entry, 1);
    }
    if (created || entry->obtainLock(waitMs))
        return entry;
    {
        // The entry stays in the map even at 0 owners: the next demand reuses it.
        qvLockGuard g(shard.Locker_EntryMap);
        addOwners(*entry, -1);
    }
    return nullptr;
}

std::shared_ptr<RequestSerializerEntry> RequestSerializer::lock(std::string_view key,
                                                                int32_t maxLocks, int64_t waitMs) {
    auto entry = lockSafe(key, maxLocks, waitMs);
    if (!entry)
        throw RequestSerializerTimeoutException("Unable to obtain lock for " + std::string(key));
    return entry;
}

void RequestSerializer::unlock(const std::shared_ptr<RequestSerializerEntry>& entry) {
    if (!entry)
        return;
    entry->unlock();
    int32_t owners = 0;
    Shard& shard = shardOf(entry->getKeyHash());
    {
        qvLockGuard g(shard.Locker_EntryMap);
        owners = addOwners(*entry, -1);
        if (owners <= 0) {
            // Only this entry's own mapping: a newer entry of the key is left alone.
            auto it = shard.gEntryMap.find(KeyRef{entry->getIDParam(), entry->getKeyHash()});
            if (it != shard.gEntryMap.end() && it->second == entry) {
                auto node = shard.gEntryMap.extract(it);
                if (!shard.gSpareNode)
                    shard.gSpareNode = std::move(node);
            }
        }
    }
    // Reported outside the map lock: the diagnostics take their own lock.
    if (owners < 0)
        qorvelComn::showInternalError("Entry.gNoOfOwnerThreads was " + std::to_string(owners));
}

void RequestSerializer::getDiagnosticsInfo(std::string& out, int32_t indent) {
    appendIndent(out, indent);
    out += "===Diag info for RequestSerializer\n";
    std::vector<std::shared_ptr<RequestSerializerEntry>> snapshot;
    for (Shard& shard : gShards) {
        qvLockGuard g(shard.Locker_EntryMap);
        for (auto& [key, entry] : shard.gEntryMap)
            snapshot.push_back(entry);
    }
    for (auto& entry : snapshot)
        entry->getDiagnosticsInfo(out, indent + 1);
    appendIndent(out, indent);
    out += "===End of diag info for RequestSerializer\n";
}

size_t RequestSerializer::size() const {
    size_t n = 0;
    for (const Shard& shard : gShards) {
        qvLockGuard g(shard.Locker_EntryMap);
        n += shard.gEntryMap.size();
    }
    return n;
}

}  // namespace qorvel::requestserializer
