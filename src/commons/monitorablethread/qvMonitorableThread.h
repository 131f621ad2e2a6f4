// Worker threads that are watched: a subclass supplies its work as monitorableRun and calls
// reportThreadIsAlive now and then (its heartbeat); it states at construction the longest time
// it may stay silent. Every monitorable thread is in the process-wide registry
// qvMonitorableThreads, whose status rows the status-file writer writes for the process
// monitor.
//
// Ownership: threads are made only through create<T>(...), which builds the object whole,
// registers it and returns a shared reference; the registry holds another one until the thread
// ends cleanly, and the running thread holds its own, so a thread that deregisters itself at
// its end does not free the object under its own feet. start() may be called once, from any
// thread; the thread is a daemon (never joined, the process does not wait for it).
//
// The flags and the heartbeat are atomics: the writer thread reads them without a lock.
#pragma once

#include "commons/qvThreadSafety.h"

#include "commons/qvClock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace qorvel::monitorablethread {

// The state codes of a monitorable thread (also the status file's second field).
class qvMonitorableThreadStatus {
public:
    static constexpr int32_t NOTSTARTED = 1;
    static constexpr int32_t RUNNING = 2;
    static constexpr int32_t SHUTDOWNCLEANLY = 3;
    static constexpr int32_t TERMINATEDWITHERROR = 4;
};

class qvMonitorableThread : public std::enable_shared_from_this<qvMonitorableThread> {
public:
    virtual ~qvMonitorableThread() = default;
    qvMonitorableThread(const qvMonitorableThread&) = delete;
    qvMonitorableThread& operator=(const qvMonitorableThread&) = delete;

    // Builds a T, registers it with the registry and returns it (not started).
    template <class T, class... Args>
    [[nodiscard]] static std::shared_ptr<T> create(Args&&... args) {
        std::shared_ptr<T> made(new T(std::forward<Args>(args)...));
        registerWithRegistry(made);
        return made;
    }

    // Starts the thread body on a daemon thread of its own. A second call throws
    // std::logic_error.
    void start();

    [[nodiscard]] virtual int64_t getShouldReportEveryMS() const { return gShouldReportEveryMS; }
    [[nodiscard]] virtual int64_t getThreadLastAliveTime() const {
        return gThreadLastAliveTime.load(std::memory_order_relaxed);
    }
    // 1 not started, 2 running, 3 ended cleanly, 4 ended with an error.
    [[nodiscard]] virtual int32_t getThreadStateAsCode() const;
    // "Not started", "Running", "Complete cleanly", "Terminated due to error" or "Unknown".
    [[nodiscard]] virtual std::string getThreadStateAsString() const;
    // The heartbeat: stores the clock's wall time. No lock; any thread.
    virtual void reportThreadIsAlive() {
        gThreadLastAliveTime.store(gClock->currentTimeMillis(), std::memory_order_relaxed);
    }
    [[nodiscard]] virtual bool threadHasShutdown() const { return gMonitorableThreadHasShutdown; }
    [[nodiscard]] virtual bool threadHasStarted() const { return gMonitorableThreadHasStarted; }

    // The full name (the system thread's name is cut to 15 bytes).
    [[nodiscard]] const std::string& getName() const { return gName; }
    // Waits at most timeoutMs of real time for the body to end; true when it has.
    bool waitForEnd(int64_t timeoutMs);

protected:
    // An empty name gives "Thread-" and a process-wide number.
    explicit qvMonitorableThread(int64_t shouldReportEveryMS, std::string name = "",
                                 std::shared_ptr<commons::qvClock> clock = nullptr);

    // The work of the thread.
    virtual void monitorableRun() = 0;
    [[nodiscard]] const std::shared_ptr<commons::qvClock>& clock() const { return gClock; }

private:
    static void registerWithRegistry(std::shared_ptr<qvMonitorableThread> thread);
    void run();

    const std::string gName;
    const std::shared_ptr<commons::qvClock> gClock;
    const int64_t gShouldReportEveryMS;
    std::atomic<bool> gMonitorableThreadHasStarted{false};
    std::atomic<bool> gMonitorableThreadHasShutdown{false};
    std::atomic<bool> gThreadShutdownCleanly{false};
    std::atomic<int64_t> gThreadLastAliveTime{0};
    std::atomic<bool> gStartCalled{false};

    commons::qvMutex gEndLock;  // serialises the end's wake-up with its waiters
    std::condition_variable gEndCv;
};

// Runs a plain task as a monitorable thread.
class qvMonitorableThreadRunnableExecutor : public qvMonitorableThread {
public:
    // A null task throws std::invalid_argument (create then registers nothing).
    qvMonitorableThreadRunnableExecutor(int64_t shouldReportEveryMS, std::function<void()> target,
                                        std::string name = "",
                                        std::shared_ptr<commons::qvClock> clock = nullptr);

protected:
    void monitorableRun() override;

private:
    static std::function<void()> checked(std::function<void()> target);
    const std::function<void()> gTarget;
};

}  // namespace qorvel::monitorablethread
