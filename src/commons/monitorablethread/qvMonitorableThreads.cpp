/*
 * Keeps the process's shared list of monitorable threads and turns it into text. Threads are added
 * when they are created and taken out by their own run after a clean end; both text builders walk
 * the list under the lock that guards those changes. The references held here keep a thread that
 * failed, or was not started, alive and visible.
 */
#include "commons/monitorablethread/qvMonitorableThreads.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvLifetime.h"

#include <charconv>

namespace qorvel::monitorablethread {

namespace {

void appendQuotedNumber(std::string& out, int64_t value) {
    // The longest int64_t text, a minus sign and 19 digits, is 20 characters, so the conversion
    // cannot run out of room.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(",\"");
    out.append(digits, end);
    out.push_back('"');
}

}  // namespace

qvMonitorableThreads& qvMonitorableThreads::getObj() {
    return commons::qvSingleton<qvMonitorableThreads>();
}

void qvMonitorableThreads::registerNewThread(std::shared_ptr<qvMonitorableThread> thread) {
    commons::qvLockGuard g(gLock);
    gList.push_back(std::move(thread));
}

void qvMonitorableThreads::deregisterThread(const qvMonitorableThread& thread) {
    {
        commons::qvLockGuard g(gLock);
        for (auto it = gList.begin(); it != gList.end(); ++it) {
            // Compared by address, not by name, because two threads may have the same name.
            if (it->get() == &thread) {
                gList.erase(it);
                return;
            }
        }
    }
    // Reported outside the registry's lock: the diagnostics take their own.
    commons::qorvelComn::showInternalError("Did not find thread " + thread.getName() +
                                           " in Monitorable threads list");
}

std::string qvMonitorableThreads::getStatusOfAllStringsForNotification() {
    commons::qvLockGuard g(gLock);
    std::string out;
    out.reserve(gList.size() * 64);
    for (const auto& t : gList) {
        // A running thread named a"b with heartbeat 5000 and allowed silence 10000 gives the row
        // "a""b","2","5000","10000".
        out.push_back('"');
        // Doubled quotes: the CSV reader gives the name back whole.
        for (char c : t->getName()) {
            if (c == '"')
                out.push_back('"');
            out.push_back(c);
        }
        out.push_back('"');
        appendQuotedNumber(out, t->getThreadStateAsCode());
        appendQuotedNumber(out, t->getThreadLastAliveTime());
        appendQuotedNumber(out, t->getShouldReportEveryMS());
        out.push_back('\n');
    }
    return out;
}

std::string qvMonitorableThreads::debugDump() {
    commons::qvLockGuard g(gLock);
    std::string out;
    for (const auto& t : gList)
        out += "   :" + t->getName() + "," + t->getThreadStateAsString() + "\n";
    return out;
}

}  // namespace qorvel::monitorablethread
