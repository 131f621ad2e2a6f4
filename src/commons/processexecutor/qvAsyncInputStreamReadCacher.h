// Drain of one input stream (a readable file descriptor, e.g. a child's output pipe) into a byte
// string, on a thread of its own. The executor of external commands runs one per output stream
// so that a child filling one stream while the other is not read cannot block.
//
// The cacher reads the descriptor but never closes it; the caller keeps it open until
// waitForThreadEnd has returned. At most getMaxKeptBytes bytes are kept: the rest is read and
// dropped (wasCut tells), so a child's output never grows memory without bound.
//
// Two ways to drain: init starts a thread of the cacher's own that runs until the end of the
// stream; or the owner, waiting on several descriptors at once (the process executor), calls
// readChunk whenever the descriptor is readable and endExternalDrain when it is done.
//
// Threads: the constructor, init, requestStop, waitForThreadEnd, readChunk, endExternalDrain and
// the getters are for the owning thread; run executes on the cacher's own thread. getReadData is
// complete only after waitForThreadEnd has returned. The destructor stops and joins the thread.
#pragma once

#include "commons/qvBString.h"
#include "commons/qvThreadSafety.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <thread>

namespace qorvel::processexecutor {

class qvAsyncInputStreamReadCacher {
public:
    // Kept per stream by default: 1 MiB.
    static constexpr int32_t kDefaultMaxKeptBytes = 1 << 20;

    // Takes the descriptor to read (not owned; made non-blocking). Does not start the thread.
    explicit qvAsyncInputStreamReadCacher(int fd);
    virtual ~qvAsyncInputStreamReadCacher();
    qvAsyncInputStreamReadCacher(const qvAsyncInputStreamReadCacher&) = delete;
    qvAsyncInputStreamReadCacher& operator=(const qvAsyncInputStreamReadCacher&) = delete;

    // Starts the drain thread (once).
    virtual void init();
    // The drain loop; runs on the cacher's thread.
    virtual void run();
    // The live byte string itself, not a copy.
    [[nodiscard]] virtual const commons::qvBString& getReadData() const { return gReadData; }
    // Sets the allocation of the kept bytes (content kept); call before init.
    virtual void setAllocLength(int32_t size);
    // Waits until the drain has ended.
    virtual void waitForThreadEnd();
    // Waits until the drain has ended or the steady deadline (ms, std::chrono::steady_clock)
    // has passed; true when it has ended.
    [[nodiscard]] bool waitForThreadEndUntil(int64_t steadyDeadlineMs);
    // Makes the drain read what is already buffered and end, even though the writing side is
    // still open (a grandchild of a command may hold it for ever).
    void requestStop();

    enum class ReadResult { Data, WouldBlock, Ended };
    // One read of what the descriptor holds now, without blocking (no thread started).
    ReadResult readChunk();
    // Reads what is already buffered, at most a few MiB (a writer may keep writing).
    void drainBuffered();
    // Marks a drain done by readChunk as ended.
    void endExternalDrain();

    // Call before init. Negative counts as 0.
    void setMaxKeptBytes(int32_t max) { gMaxKept = max < 0 ? 0 : max; }
    [[nodiscard]] int32_t getMaxKeptBytes() const { return gMaxKept; }
    // True when bytes beyond the kept maximum were read and dropped (valid after the end).
    [[nodiscard]] bool wasCut() const { return gWasCut.load(); }
    [[nodiscard]] bool hasStopped() const { return gThreadHasStopped.load(); }

private:
    void append(commons::qvBString& work, int32_t n);
    void markStopped();

    const int gIS;
    int gWakeFd = -1;  // eventfd: requestStop wakes the drain thread's poll
    commons::qvBString gReadData;
    commons::qvBString gWork;  // one reused read buffer
    int32_t gMaxKept = kDefaultMaxKeptBytes;
    std::atomic<bool> gWasCut{false};
    std::atomic<bool> gStopRequested{false};
    // Written after the last append, under gLock so that a waiter cannot miss the wake-up.
    std::atomic<bool> gThreadHasStopped{false};
    commons::qvMutex gLock;  // serialises the end-of-drain wake-up with its waiters
    std::condition_variable gEnded;
    std::thread gThread;
};

}  // namespace qorvel::processexecutor
