// The process-wide registry of monitorable threads, in registration order. It produces the
// status rows that the status-file writer writes and a short dump for debugging. Each
// operation holds the registry's lock for its whole run, so the rows are one snapshot. The
// getters of the threads take no lock of their own, so no lock order arises. Any thread.
#pragma once

#include "commons/monitorablethread/qvMonitorableThread.h"
#include "commons/qvThreadSafety.h"

#include <memory>
#include <string>
#include <vector>

namespace qorvel::monitorablethread {

class qvMonitorableThreads {
public:
    // The registry, made on first use and never destroyed.
    static qvMonitorableThreads& getObj();

    void registerNewThread(std::shared_ptr<qvMonitorableThread> thread);
    // Removes the first entry that is this very object; otherwise an internal-error line.
    void deregisterThread(const qvMonitorableThread& thread);
    // One row per thread: the four fields name, state code, last heartbeat and allowed
    // silence, each in double quotes (a quote inside the name doubled), separated by commas,
    // ended by LF. Empty text without threads.
    [[nodiscard]] std::string getStatusOfAllStringsForNotification();
    // "   :" + name + "," + state text + LF per thread.
    [[nodiscard]] std::string debugDump();

private:
    commons::qvMutex gLock;
    std::vector<std::shared_ptr<qvMonitorableThread>> gList QV_GUARDED_BY(gLock);
};

}  // namespace qorvel::monitorablethread
