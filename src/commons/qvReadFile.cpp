/*
 * Reads a whole file through a single descriptor and reports the outcome as a status with an errno
 * instead of throwing for file errors. The type and size checks use fstat on the opened
 * descriptor, so they concern the same file that is then read, even if the path is replaced
 * meanwhile.
 */
#include "commons/qvReadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace qorvel::commons {

namespace {

struct Fd {
    int fd;
    ~Fd() { ::close(fd); }
};

FileReadResult failed(FileReadStatus status, int error = 0) {
    FileReadResult r;
    r.status = status;
    r.error = error;
    return r;
}

}  // namespace

FileReadResult readFileAt(const std::string& path, bool regularOnly, size_t maxBytes) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0));
    if (fd < 0)
        return failed(FileReadStatus::NotOpened, errno);
    const Fd closer{fd};
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode))
        return failed(FileReadStatus::Directory, EISDIR);
    if (regularOnly && (!known || !S_ISREG(st.st_mode)))
        return failed(FileReadStatus::NotRegular);
    if (regularOnly && st.st_size > 0 && static_cast<uintmax_t>(st.st_size) > maxBytes)
        return failed(FileReadStatus::TooLarge);
    FileReadResult r;
    if (st.st_size > 0) {
        r.openedSize = static_cast<size_t>(st.st_size);
        // The reported size may be huge for a sparse file, so the reservation is capped at
        // maxBytes.
        r.bytes.reserve(std::min(r.openedSize, maxBytes));
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // errno is read here before closer closes the descriptor on return, so close cannot
            // overwrite it.
            return failed(FileReadStatus::ReadFailed, errno);
        }
        if (n == 0)
            return r;
        // Written as a subtraction so that it cannot overflow; bytes.size() never exceeds
        // maxBytes. With maxBytes 10 and 8 bytes held, a read of 2 is appended and a read of 3
        // gives TooLarge.
        if (static_cast<size_t>(n) > maxBytes - r.bytes.size())
            return failed(FileReadStatus::TooLarge);
        r.bytes.append(buf, static_cast<size_t>(n));
    }
}

std::string fileReadFailureText(const FileReadResult& result, size_t maxBytes) {
    switch (result.status) {
        case FileReadStatus::Ok:
            return "";
        case FileReadStatus::NotRegular:
            return "not a regular file";
        case FileReadStatus::TooLarge:
            return "more than " + std::to_string(maxBytes) + " bytes";
        case FileReadStatus::NotOpened:
        case FileReadStatus::Directory:
        case FileReadStatus::ReadFailed:
            break;
    }
    return std::generic_category().message(result.error);
}

}  // namespace qorvel::commons
