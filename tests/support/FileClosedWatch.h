// Shared test helper: waits until some thread or process has opened a file for reading and
// closed it again (inotify's close-without-write event), so that a test can act at the moment a
// reader has read a whole file and goes on with what it read. Arm the watch before the reader
// starts; one watch per file; not thread-safe.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <stdexcept>
#include <string>

namespace norvane::testsupport {

class FileClosedWatch {
public:
    explicit FileClosedWatch(const std::string& path) : fd_(::inotify_init1(IN_CLOEXEC)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, path.c_str(), IN_CLOSE_NOWRITE) < 0) {
            if (fd_ >= 0)
                ::close(fd_);
            throw std::runtime_error("cannot watch " + path);
        }
    }
    ~FileClosedWatch() { ::close(fd_); }
    FileClosedWatch(const FileClosedWatch&) = delete;
    FileClosedWatch& operator=(const FileClosedWatch&) = delete;

    // Blocks until the file has been closed after reading (at once if it already was).
    void waitForClose() {
        alignas(inotify_event) char event[sizeof(inotify_event) + NAME_MAX + 1];
        while (::read(fd_, event, sizeof event) < 0 && errno == EINTR) {
        }
    }

private:
    int fd_;
};

}  // namespace norvane::testsupport
