/*
 * Finds and probes TCP ports on the loopback address, and counts this process's open descriptors
 * and threads from the entries under /proc/self.
 */
#include "support/Loopback.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace norvane::testsupport {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Names starting with a dot, such as "." and "..", are skipped; a directory that cannot be opened
// counts as 0.
int entriesOf(const char* procDir) {
    int n = 0;
    if (DIR* d = ::opendir(procDir)) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        ::closedir(d);
    }
    return n;
}

}  // namespace

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose; getsockname then reads the number back into a, and closing
    // the socket leaves it for the caller to bind.
    sockaddr_in a = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool loopbackPortAccepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

int openDescriptorCount() {
    return entriesOf("/proc/self/fd") - 1;  // the directory's own descriptor while it is read
}

// The calling thread is included, so a single-threaded process gives 1.
int threadCount() {
    return entriesOf("/proc/self/task");
}

}  // namespace norvane::testsupport
