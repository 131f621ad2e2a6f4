// Per-class live-instance counters of the library's base object, with a daemon thread that
// writes a report of them to the file "simplememorycounters" in the working directory, at once
// and then every 60,000 ms. Nothing starts the thread but the first counted object.
#pragma once

#include "commons/qvThreadSafety.h"

#include "commons/StringList.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace qorvel::commons {

class SimpleMemoryCounter {
public:
    explicit SimpleMemoryCounter(std::string name) : gName(std::move(name)) {}
    const std::string& getName() const { return gName; }
    int32_t getNoOfObjects() const { return gNoOfObjects.load(std::memory_order_relaxed); }
    void objectCreated() { gNoOfObjects.fetch_add(1, std::memory_order_relaxed); }
    void objectFinalized() { gNoOfObjects.fetch_sub(1, std::memory_order_relaxed); }

private:
    std::atomic<int32_t> gNoOfObjects{0};
    const std::string gName;
};

class SimpleMemoryCounters {
public:
    // The process-wide counters; the first call creates them and starts the report thread.
    static SimpleMemoryCounters& getObj();
    // True once getObj has created the counters.
    static bool exists();

    // The counter of a class (created with count 0 on first use).
    SimpleMemoryCounter& getCounter(const std::type_info& concreteClass);
    SimpleMemoryCounter& getCounter(const std::string& className);
    // "[MMMdd HHmmss] MemReport:" then "   " + name + ":  " + count per class.
    StringList getStatus();
    // Replaces the file "simplememorycounters" with the report; a failure is ignored.
    void reportStatusToFile();

    SimpleMemoryCounters(const SimpleMemoryCounters&) = delete;
    SimpleMemoryCounters& operator=(const SimpleMemoryCounters&) = delete;

private:
    SimpleMemoryCounters() = default;
    void run();

    qvMutex gLock;
    std::vector<std::unique_ptr<SimpleMemoryCounter>> gOrder QV_GUARDED_BY(gLock);
    std::unordered_map<std::string, SimpleMemoryCounter*> gMap QV_GUARDED_BY(gLock);
    std::unordered_map<std::type_index, SimpleMemoryCounter*> gByType QV_GUARDED_BY(gLock);
};

}  // namespace qorvel::commons
