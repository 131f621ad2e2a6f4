// A registry of named counting locks: at most maxLocks holders per key at once, a bounded wait
// for a place, the entry of a key made on first demand and dropped once nobody holds or waits
// for it.
//
// Threads: any thread may call every operation. Two kinds of lock, never held together: the
// registry's map lock (the map and every entry's owner count) and each entry's own lock (its
// holder count, and the monitor its waiters sleep on). Waits run on the registry's clock
// (steady time) and saturate: a wait of INT64_MAX blocks instead of overflowing.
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

// The counting lock of one key.
class RequestSerializerEntry {
public:
    RequestSerializerEntry(std::string key, int32_t maxLocks,
                           std::shared_ptr<commons::qvClock> clock);
    RequestSerializerEntry(const RequestSerializerEntry&) = delete;
    RequestSerializerEntry& operator=(const RequestSerializerEntry&) = delete;

    // Threads holding or waiting for this entry; changed only under the registry's map lock.
    std::atomic<int32_t> gNoOfOwnerThreads{0};

    [[nodiscard]] const std::string& getIDParam() const { return gIDParam; }
    // One hold when a place frees within waitMs (0 or less: one test, no wait).
    [[nodiscard]] bool obtainLock(int64_t waitMs);
    // Gives one hold back (reported and clamped when none was held) and wakes one waiter.
    void unlock();
    // "Entry for <key>. <held> out of max <max> locks held. Owner threads:<n>. \n", indented.
    void getDiagnosticsInfo(std::string& out, int32_t indent);
    [[nodiscard]] int32_t getMaxLocks() const { return gMaxLocks; }

private:
    const std::string gIDParam;
    commons::qvMutex gLock;
    std::condition_variable gPlaceFree;
    int32_t gNumLocksHeld QV_GUARDED_BY(gLock) = 0;
    // Waiters now sleeping: unlock notifies only when there is one.
    int32_t gWaiters QV_GUARDED_BY(gLock) = 0;
    const int32_t gMaxLocks;
    const std::shared_ptr<commons::qvClock> gClock;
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
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    using EntryMap = std::unordered_map<std::string, std::shared_ptr<RequestSerializerEntry>,
                                        KeyHash, std::equal_to<>>;

    const std::shared_ptr<commons::qvClock> gClock;
    mutable commons::qvMutex Locker_EntryMap;
    EntryMap gEntryMap QV_GUARDED_BY(Locker_EntryMap);
};

}  // namespace qorvel::requestserializer
