#include "commons/processexecutor/qvAsyncInputStreamReadCacher.h"

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace qorvel::processexecutor {

using commons::qvLockGuard;
using commons::qvUniqueLock;

namespace {
// One pipe's default capacity: a read empties a full pipe at once.
constexpr int32_t kChunkBytes = 64 * 1024;
// After a stop request, at most this much more is read: a grandchild that keeps writing must
// not keep the drain alive.
constexpr size_t kAfterStopBytes = 4 * 1024 * 1024;
}  // namespace

qvAsyncInputStreamReadCacher::qvAsyncInputStreamReadCacher(int fd) : gIS(fd) {
    if (gIS >= 0) {
        const int flags = ::fcntl(gIS, F_GETFL);
        if (flags >= 0)
            ::fcntl(gIS, F_SETFL, flags | O_NONBLOCK);
    }
}

qvAsyncInputStreamReadCacher::~qvAsyncInputStreamReadCacher() {
    if (gThread.joinable()) {
        requestStop();
        gThread.join();
    }
    if (gWakeFd >= 0)
        ::close(gWakeFd);
}

void qvAsyncInputStreamReadCacher::init() {
    if (!gThread.joinable() && !gThreadHasStopped.load()) {
        gWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        gThread = std::thread([this] { run(); });
    }
}

void qvAsyncInputStreamReadCacher::setAllocLength(int32_t size) {
    gReadData.setAllocLength(size);
}

void qvAsyncInputStreamReadCacher::append(commons::qvBString& work, int32_t n) {
    // The work string's bytes are appended whole: one copy per chunk.
    const int32_t kept = gReadData.getContentLength();
    const int32_t room = gMaxKept > kept ? gMaxKept - kept : 0;
    if (n > room)
        gWasCut.store(true);
    if (n > 0 && room > 0) {
        work.setContentLength(n < room ? n : room);
        gReadData.addqvBString(work);
        work.setContentLength(0);
    }
}

qvAsyncInputStreamReadCacher::ReadResult qvAsyncInputStreamReadCacher::readChunk() {
    if (gWork.getAllocLength() < kChunkBytes)
        gWork.setAllocLength(kChunkBytes);
    for (;;) {
        const ssize_t n = ::read(gIS, gWork.getBufferNonNull()->data(), kChunkBytes);
        if (n > 0) {
            append(gWork, static_cast<int32_t>(n));
            return ReadResult::Data;
        }
        if (n == 0)
            return ReadResult::Ended;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return ReadResult::WouldBlock;
        return ReadResult::Ended;  // a read failure counts as end of stream
    }
}

void qvAsyncInputStreamReadCacher::drainBuffered() {
    try {
        size_t budget = kAfterStopBytes / kChunkBytes;
        while (budget-- > 0 && readChunk() == ReadResult::Data) {
        }
    } catch (...) {
        // Allocation failure: the bytes read so far stay.
    }
}

void qvAsyncInputStreamReadCacher::run() {
    try {
        for (;;) {
            const ReadResult r = readChunk();
            if (r == ReadResult::Ended)
                break;
            if (r == ReadResult::Data)
                continue;
            if (gStopRequested.load()) {
                drainBuffered();
                break;
            }
            pollfd fds[2] = {{gIS, POLLIN, 0}, {gWakeFd, POLLIN, 0}};
            // Without an eventfd a stop request is seen by looking every 50 ms.
            if (::poll(fds, gWakeFd >= 0 ? 2 : 1, gWakeFd >= 0 ? -1 : 50) < 0 && errno != EINTR)
                break;
        }
    } catch (...) {
        // Allocation failure: the bytes read so far stay; the drain ends like at end of stream.
    }
    markStopped();
}

void qvAsyncInputStreamReadCacher::endExternalDrain() {
    if (!gThread.joinable())
        markStopped();
}

void qvAsyncInputStreamReadCacher::markStopped() {
    {
        qvLockGuard guard(gLock);
        gThreadHasStopped.store(true);
    }
    gEnded.notify_all();
}

void qvAsyncInputStreamReadCacher::requestStop() {
    gStopRequested.store(true);
    if (gWakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(gWakeFd, &one, sizeof one);
    }
}

void qvAsyncInputStreamReadCacher::waitForThreadEnd() {
    if (!gThread.joinable())
        return;  // never started, or already joined
    {
        qvUniqueLock lock(gLock);
        gEnded.wait(lock.native(), [this] { return gThreadHasStopped.load(); });
    }
    if (gThread.joinable())
        gThread.join();
}

bool qvAsyncInputStreamReadCacher::waitForThreadEndUntil(int64_t steadyDeadlineMs) {
    if (!gThread.joinable())
        return true;
    const std::chrono::steady_clock::time_point deadline{
        std::chrono::milliseconds(steadyDeadlineMs)};
    bool ended;
    {
        qvUniqueLock lock(gLock);
        ended =
            gEnded.wait_until(lock.native(), deadline, [this] { return gThreadHasStopped.load(); });
    }
    if (ended && gThread.joinable())
        gThread.join();
    return ended;
}

}  // namespace qorvel::processexecutor
