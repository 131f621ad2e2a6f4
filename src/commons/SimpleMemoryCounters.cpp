/*
 * Keeps one object counter per class name and has a background thread write all the counts to a
 * file. The first getObj call creates the single instance and starts that thread; exists only
 * looks and creates nothing. Lookups and reports share gLock, which guards the two maps and the
 * list that owns the counters.
 */
#include "commons/SimpleMemoryCounters.h"
#include "commons/qvThreadSafety.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvLifetime.h"
#include "commons/qvTimeZones.h"

#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>
#include <boost/core/demangle.hpp>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace qorvel::commons {

namespace {
std::atomic<SimpleMemoryCounters*> gInstance{nullptr};
// Serialises making the instance (readers load it without the lock).
qvMutex& classLock() {
    static const qorvel::commons::qvProcessLifetime<qvMutex> m;
    return *m;
}
constexpr const char* kReportFile = "simplememorycounters";
}  // namespace

SimpleMemoryCounters& SimpleMemoryCounters::getObj() {
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the finished object.
    if (auto* p = gInstance.load(std::memory_order_acquire))
        return *p;
    qvLockGuard guard(classLock());
    // Another thread may have created the instance while this one waited for the lock. Relaxed is
    // enough because the mutex already orders the accesses.
    if (auto* p = gInstance.load(std::memory_order_relaxed))
        return *p;
    auto* created = new SimpleMemoryCounters();  // never destroyed: its thread runs to the end
    gInstance.store(created, std::memory_order_release);
    std::thread([created] { created->run(); }).detach();
    return *created;
}

bool SimpleMemoryCounters::exists() {
    return gInstance.load(std::memory_order_acquire) != nullptr;
}

SimpleMemoryCounter& SimpleMemoryCounters::getCounter(const std::type_info& concreteClass) {
    qvLockGuard guard(gLock);
    auto it = gByType.find(std::type_index(concreteClass));
    if (it != gByType.end())
        return *it->second;
    // Reached only on the first request for a type, which saves demangling later. A counter
    // already made under the same name is shared, so lookups by type and by name reach the same
    // one.
    std::string name = boost::core::demangle(concreteClass.name());
    auto named = gMap.find(name);
    SimpleMemoryCounter* counter;
    if (named != gMap.end()) {
        counter = named->second;
    } else {
        // gOrder owns the counters through pointers, so references handed out stay valid as it
        // grows; it also fixes the order of the report lines.
        gOrder.push_back(std::make_unique<SimpleMemoryCounter>(name));
        counter = gOrder.back().get();
        gMap.emplace(std::move(name), counter);
    }
    gByType.emplace(std::type_index(concreteClass), counter);
    return *counter;
}

SimpleMemoryCounter& SimpleMemoryCounters::getCounter(const std::string& className) {
    qvLockGuard guard(gLock);
    auto named = gMap.find(className);
    if (named != gMap.end())
        return *named->second;
    gOrder.push_back(std::make_unique<SimpleMemoryCounter>(className));
    gMap.emplace(className, gOrder.back().get());
    return *gOrder.back();
}

StringList SimpleMemoryCounters::getStatus() {
    qvLockGuard guard(gLock);
    StringList lines;
    UErrorCode status = U_ZERO_ERROR;
    const std::string stampText =
        qvTimeZones::format(qorvelComn::diagnosticsNowMs(), icu::UnicodeString("MMMdd HHmmss"),
                            icu::Locale::getDefault(), status);
    lines.add("[" + stampText + "] MemReport:");
    for (const auto& c : gOrder) {
        lines.add("   " + c->getName() + ":  " + std::to_string(c->getNoOfObjects()));
    }
    return lines;
}

void SimpleMemoryCounters::reportStatusToFile() {
    // getStatus has released gLock by the time it returns, so writing the file does not hold up
    // getCounter.
    StringList lines = getStatus();
    lines.saveToFile(kReportFile, false, nullptr);
}

// The first report is written at once, then the waits begin. Exceptions are caught inside the loop
// because one leaving the thread would end the process.
void SimpleMemoryCounters::run() {
    // Both are local, so no other thread can notify them; the predicate that stays false makes a
    // spurious wake-up wait out the remaining time.
    std::mutex waitLock;
    std::condition_variable never;
    for (;;) {
        try {
            reportStatusToFile();
        } catch (const std::exception& e) {
            qorvelComn::ierr(e);
        } catch (...) {
            // Nothing to report about a non-standard failure; the next round tries again.
        }
        std::unique_lock<std::mutex> lk(waitLock);
        // One report a minute; nothing ends the wait early: the thread lives with the process.
        never.wait_for(lk, std::chrono::milliseconds(60000), [] { return false; });
    }
}

}  // namespace qorvel::commons
