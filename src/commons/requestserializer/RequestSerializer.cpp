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

void appendIndent(std::string& out, int32_t indent) {
    for (int32_t i = 0; i < indent; ++i)
        out += "   ";
}

}  // namespace

// ---- RequestSerializerEntry ----

RequestSerializerEntry::RequestSerializerEntry(std::string key, int32_t maxLocks,
                                               std::shared_ptr<commons::qvClock> clock)
    : gIDParam(std::move(key)), gMaxLocks(maxLocks), gClock(std::move(clock)) {}

bool RequestSerializerEntry::obtainLock(int64_t waitMs) {
    qvUniqueLock lk(gLock);
    const int64_t start = gClock->steadyMillis();
    const int64_t deadline = saturatingAdd(start, waitMs);
    auto full = [&]() QV_NO_THREAD_SAFETY_ANALYSIS { return gNumLocksHeld >= gMaxLocks; };
    while (full()) {
        const int64_t now = gClock->steadyMillis();
        if (now >= deadline)
            break;
        ++gWaiters;
        gClock->waitUntil(gPlaceFree, lk.native(),
                          std::min(deadline, saturatingAdd(now, kMaxSliceMs)),
                          [&] { return !full(); });
        --gWaiters;
    }
    if (gNumLocksHeld < gMaxLocks) {
        ++gNumLocksHeld;
        return true;
    }
    return false;
}

void RequestSerializerEntry::unlock() {
    bool wake = false;
    {
        qvLockGuard g(gLock);
        if (--gNumLocksHeld < 0) {
            qorvelComn::showInternalError(
                "Called an unlock for a RequestSerializerEntry that was not locked");
            gNumLocksHeld = 0;
        }
        wake = gWaiters > 0;
    }
    if (wake)
        gPlaceFree.notify_one();
}

void RequestSerializerEntry::getDiagnosticsInfo(std::string& out, int32_t indent) {
    qvLockGuard g(gLock);
    appendIndent(out, indent);
    out += "Entry for " + gIDParam + ". " + std::to_string(gNumLocksHeld) + " out of max " +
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
    std::shared_ptr<RequestSerializerEntry> entry;
    {
        qvLockGuard g(Locker_EntryMap);
        auto it = gEntryMap.find(key);
        if (it == gEntryMap.end())
            it = gEntryMap
                     .emplace(std::string(key), std::make_shared<RequestSerializerEntry>(
                                                    std::string(key), maxLocks, gClock))
                     .first;
        entry = it->second;
        entry->gNoOfOwnerThreads.fetch_add(1);
    }
    if (entry->obtainLock(waitMs))
        return entry;
    {
        // The entry stays in the map even at 0 owners: the next demand reuses it.
        qvLockGuard g(Locker_EntryMap);
        entry->gNoOfOwnerThreads.fetch_sub(1);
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
    {
        qvLockGuard g(Locker_EntryMap);
        owners = entry->gNoOfOwnerThreads.fetch_sub(1) - 1;
        if (owners <= 0) {
            // Only this entry's own mapping: a newer entry of the key is left alone.
            auto it = gEntryMap.find(entry->getIDParam());
            if (it != gEntryMap.end() && it->second == entry)
                gEntryMap.erase(it);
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
    {
        qvLockGuard g(Locker_EntryMap);
        snapshot.reserve(gEntryMap.size());
        for (auto& [key, entry] : gEntryMap)
            snapshot.push_back(entry);
    }
    for (auto& entry : snapshot)
        entry->getDiagnosticsInfo(out, indent + 1);
    appendIndent(out, indent);
    out += "===End of diag info for RequestSerializer\n";
}

size_t RequestSerializer::size() const {
    qvLockGuard g(Locker_EntryMap);
    return gEntryMap.size();
}

}  // namespace qorvel::requestserializer
