// Test helper: a TCP proxy on 127.0.0.1 (port 0) in front of a server, with two faults:
// stall (bytes and new connections are held, nothing is forwarded) and reset (every current
// link is closed with SO_LINGER 0, so both peers see a reset).
//
// Threads: one thread of its own moves the bytes; the controls may be called from any thread.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace norvane::testsupport {

// Passes bytes both ways between clients and a server on loopback until a test asks for a fault.
// The proxy thread runs loop, where each pass serves pending resets, connects waiting links
// upstream, polls, accepts and forwards. The controls do not touch sockets: setStall flips a flag,
// while resetAll raises a counter under gLock and waits for the loop to catch up. A reset
// therefore needs the loop to be running, and the destructor must not overlap with resetAll.
class FaultProxy {
public:
    explicit FaultProxy(int upstreamPort) : gUpstreamPort(upstreamPort) {
        gListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        if (::bind(gListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(gListen, 64) != 0)
            throw std::runtime_error("proxy listen failed");
        // Binding to port 0 lets the kernel pick a free port, so the real number has to be read
        // back from the socket.
        socklen_t len = sizeof a;
        ::getsockname(gListen, reinterpret_cast<sockaddr*>(&a), &len);
        gPort = ntohs(a.sin_port);
        // Started last, because the loop uses the listening socket at once.
        gThread = std::thread([this] { loop(); });
    }
    ~FaultProxy() {
        // The loop sees the flag at its next pass. Only after the join may the sockets be closed
        // here, since until then the proxy thread still uses them.
        gStop = true;
        gThread.join();
        for (auto& l : gLinks) {
            ::close(l.client);
            if (l.server >= 0)
                ::close(l.server);
        }
        ::close(gListen);
    }
    int port() const { return gPort; }
    void setStall(bool on) { gStall = on; }
    // Resets every current link; returns once done.
    void resetAll() {
        std::unique_lock<std::mutex> lock(gLock);
        // Each caller waits for its own number. If two callers raise the counter to 1 and 2 before
        // the loop looks, one pass sets gResetsDone to 2 and releases both.
        uint64_t want = ++gResetsAsked;
        gDone.wait(lock, [&] { return gResetsDone >= want; });
    }

private:
    struct Link {
        int client;
        int server;  // -1 until connected upstream
    };
    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        return a;
    }
    static void hardClose(int fd) {
        // Linger on with a timeout of 0 makes close drop unsent data and send a reset instead of
        // an orderly end.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
    }
    // Moves one chunk of at most 64 KiB. False means that the peer has closed or a call failed,
    // and the caller then drops the whole link.
    static bool forward(int from, int to) {
        char buffer[65536];
        ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        for (ssize_t done = 0; done < n;) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
            // closed peer into an error return; otherwise SIGPIPE could end the test process.
            ssize_t w = ::send(to, buffer + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            done += w;
        }
        return true;
    }
    void loop() {
        while (!gStop) {
            {
                std::lock_guard<std::mutex> g(gLock);
                // Runs before the stall check, so a reset also works while the proxy is stalled.
                if (gResetsDone < gResetsAsked) {
                    for (auto& l : gLinks) {
                        hardClose(l.client);
                        if (l.server >= 0)
                            hardClose(l.server);
                    }
                    gLinks.clear();
                    gResetsDone = gResetsAsked;
                    gDone.notify_all();
                }
            }
            // Read once per pass, so that the poll list and the forwarding below agree even if the
            // flag flips in between.
            bool stalled = gStall;
            if (!stalled) {
                for (auto& l : gLinks) {
                    if (l.server < 0) {
                        l.server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                        sockaddr_in a = loopback(gUpstreamPort);
                        if (::connect(l.server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                            ::close(l.server);
                            // Keeps the client waiting; the connect is tried again on the next
                            // pass that is not stalled.
                            l.server = -1;
                        }
                    }
                }
            }
            // Slot 0 is the listener, followed by a client and server pair for each connected
            // link. During a stall only the listener is polled, so clients are still accepted
            // while their bytes wait in the socket buffers.
            std::vector<pollfd> fds{{gListen, POLLIN, 0}};
            if (!stalled)
                for (auto& l : gLinks)
                    if (l.server >= 0) {
                        fds.push_back({l.client, POLLIN, 0});
                        fds.push_back({l.server, POLLIN, 0});
                    }
            // A short slice: the controls are looked at between polls.
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                int c = ::accept4(gListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    std::lock_guard<std::mutex> g(gLock);
                    // Added after the poll list was built, so this link has no slot there; its
                    // server of -1 makes the loop below pass over it.
                    gLinks.push_back({c, -1});
                }
            }
            std::lock_guard<std::mutex> g(gLock);
            std::vector<Link> keep;
            // Walks the poll list in step with gLinks. With links A and C connected and B not, A
            // uses slots 1 and 2, B uses none and leaves i at 3, and C uses 3 and 4.
            size_t i = 1;
            for (auto& l : gLinks) {
                bool ok = true;
                if (!stalled && l.server >= 0 && i + 1 < fds.size() + 1 && i < fds.size() &&
                    fds[i].fd == l.client) {
                    // Hangups and errors also go to forward, where recv returns any remaining
                    // bytes or reports the end.
                    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                        ok = forward(l.client, l.server);
                    if (ok && (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)))
                        ok = forward(l.server, l.client);
                    i += 2;
                }
                if (ok) {
                    keep.push_back(l);
                } else {
                    ::close(l.client);
                    ::close(l.server);
                }
            }
            gLinks.swap(keep);
        }
    }

    const int gUpstreamPort;
    int gListen = -1;
    int gPort = 0;
    std::atomic<bool> gStop{false};
    std::atomic<bool> gStall{false};
    std::mutex gLock;
    std::condition_variable gDone;
    uint64_t gResetsAsked = 0;
    uint64_t gResetsDone = 0;
    std::vector<Link> gLinks;  // touched by the proxy thread, and by resetAll through it
    std::thread gThread;
};

}  // namespace norvane::testsupport
