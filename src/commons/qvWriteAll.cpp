#include "commons/qvWriteAll.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qorvel::commons {

bool writeAll(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return false;
        if (w == 0) {
            // Nothing moved and no error: trying again could loop for ever.
            errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace qorvel::commons
