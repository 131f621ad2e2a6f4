// Shared test helper: a FIFO at a path, and a bounded run of code that might block opening or
// reading it. When the code has not returned in time, the FIFO is opened for writing and closed
// again, which releases a reader blocked on it, so a test of a hang fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace norvane::testsupport {

inline void makeFifo(const std::string& path) {
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo " + path + " failed");
}

// Runs f on a thread of its own; true when it returned within timeoutMs. Otherwise a reader
// blocked on the FIFO at fifoPath is released (repeatedly, until f returns) and false comes back.
inline bool returnsWithoutBlockingOn(const std::string& fifoPath, const std::function<void()>& f,
                                     int timeoutMs = 10000) {
    std::packaged_task<void()> task(f);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    const bool inTime =
        done.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        // Without a reader the open fails with ENXIO; with one it lets the reader's open return
        // and the close gives it the end of the file.
        const int fd = ::open(fifoPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    runner.join();
    done.get();
    return inTime;
}

}  // namespace norvane::testsupport
