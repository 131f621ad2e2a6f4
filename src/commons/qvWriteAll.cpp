/*
 * Feeds a buffer to write(2) in a loop, each pass starting where the last one stopped.
 */
#include "commons/qvWriteAll.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qorvel::commons {

bool writeAll(int fd, const void* data, size_t n, size_t* written) {
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    bool ok = true;
    // An n of 0 succeeds without a call on fd.
    while (done < n) {
        const ssize_t w = ::write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // Nothing moved and no error: trying again could loop for ever.
            if (w == 0)
                errno = EIO;
            ok = false;
            break;
        }
        // w is above 0 here, so the cast cannot wrap; if 4 of 10 bytes went out, the next pass
        // offers 6 from p + 4.
        done += static_cast<size_t>(w);
    }
    if (written)
        *written = done;
    return ok;
}

}  // namespace qorvel::commons
