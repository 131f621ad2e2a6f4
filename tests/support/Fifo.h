// Shared test helper: a FIFO at a path, and a bounded run of code that might block opening or
// reading it. When the code has not returned in time, the FIFO is opened for writing and closed
// again, which releases a reader blocked on it, so a test of a hang fails instead of hanging.
// Beside it, the other things a user can name where a reader wants a small regular file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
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

// What can stand at a path that a reader takes for a file of at most some bytes.
enum class PathKind { Fifo, DeviceLink, Directory, OverLimit };
inline constexpr PathKind kUnreadablePathKinds[] = {PathKind::Fifo, PathKind::DeviceLink,
                                                    PathKind::Directory, PathKind::OverLimit};

inline const char* pathKindName(PathKind k) {
    switch (k) {
        case PathKind::Fifo:
            return "a FIFO";
        case PathKind::DeviceLink:
            return "a link to /dev/zero";
        case PathKind::Directory:
            return "a directory";
        case PathKind::OverLimit:
            return "a sparse file beyond the limit";
    }
    return "";
}

// Puts kind at path; OverLimit is a sparse regular file of limit + 1 bytes (no disk used).
inline void putPathKind(PathKind kind, const std::string& path, uintmax_t limit) {
    switch (kind) {
        case PathKind::Fifo:
            makeFifo(path);
            break;
        case PathKind::DeviceLink:
            std::filesystem::create_symlink("/dev/zero", path);
            break;
        case PathKind::Directory:
            std::filesystem::create_directory(path);
            break;
        case PathKind::OverLimit: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const bool ok = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(limit + 1)) == 0;
            if (fd >= 0)
                ::close(fd);
            if (!ok)
                throw std::runtime_error("cannot make the sparse file " + path);
            break;
        }
    }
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
