// Test helpers for the socket layer: a blocking loopback client, a free port, the number of
// open descriptors, and a child process with its standard output captured.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "commons/qorvelSettings.h"
#include "support/ChildProcess.h"
#include "support/Loopback.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace norvane::testsupport {

// A blocking client socket on 127.0.0.1.
class LoopbackClient {
public:
    LoopbackClient() : gFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (gFd < 0)
            throw std::runtime_error("socket failed");
    }
    explicit LoopbackClient(int port) : LoopbackClient() {
        if (!connect(port))
            throw std::runtime_error("connect failed to port " + std::to_string(port));
    }
    ~LoopbackClient() { close(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connect(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(gFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void send(const std::string& s) { send(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
    void send(const uint8_t* p, size_t n) {
        while (n > 0) {
            ssize_t w = ::send(gFd, p, n, MSG_NOSIGNAL);
            if (w <= 0)
                throw std::runtime_error("send failed");
            p += w;
            n -= static_cast<size_t>(w);
        }
    }
    // Bytes that arrive within timeoutMs, until n bytes or the end of the stream.
    std::string receive(size_t n, int timeoutMs = 5000) {
        std::string out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < n) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0)
                break;
            pollfd p{gFd, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0)
                break;
            char buf[65536];
            ssize_t r = ::recv(gFd, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0) {
                gEof = true;
                break;
            }
            out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }
    // Everything until the peer closes (or timeoutMs passes).
    std::string receiveAll(int timeoutMs = 5000) { return receive(SIZE_MAX, timeoutMs); }
    // True when the peer has ended the stream (reads until then, discarding).
    bool waitForEof(int timeoutMs = 5000) {
        receiveAll(timeoutMs);
        return gEof;
    }
    bool sawEof() const { return gEof; }
    // Makes the next close send a reset.
    void setResetOnClose() {
        linger l{1, 0};
        ::setsockopt(gFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    void close() {
        if (gFd >= 0)
            ::close(gFd);
        gFd = -1;
    }
    int fd() const { return gFd; }

private:
    int gFd;
    bool gEof = false;
};

// A program run with the test's environment and the given entries: its standard output is
// collected, its standard error goes to the test's.
class ProgramProcess : public ChildProcess {
public:
    ProgramProcess(const std::string& path, const std::vector<std::string>& env)
        : ChildProcess({.program = path,
                        .env = env,
                        .inheritEnvironment = true,
                        .stderrTo = norvane::testsupport::ChildStderr::Inherit}) {}
};

// Collects the child's output until it holds part; false after about 5 s.
inline bool eventuallyContains(ProgramProcess& c, const std::string& part) {
    return c.waitForOutput(
        [&](const std::string& out) { return out.find(part) != std::string::npos; }, 5000);
}

inline size_t countOccurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
        ++n;
    return n;
}

// Library debug lines on for a scope, in the current settings (support/DebugLinesOn.h starts from
// fresh ones).
class CurrentDebugLinesOn {
public:
    CurrentDebugLinesOn() {
        qorvel::commons::qorvelSettings::getObj()->gShowDebugMessages.store(true);
    }
    ~CurrentDebugLinesOn() {
        qorvel::commons::qorvelSettings::getObj()->gShowDebugMessages.store(false);
    }
};

// Connects to the port until it accepts (the child is starting); false after about 5 s.
inline bool waitUntilListening(int port) {
    for (int i = 0; i < 500; ++i) {
        LoopbackClient c;
        if (c.connect(port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// An exerciser program of the build on a free loopback port, started and listening.
struct ExerciserProcess {
    int port = freeLoopbackPort();
    ProgramProcess child;
    explicit ExerciserProcess(const std::string& program)
        : child(std::string(NV_BINARY_DIR) + "/src/" + program,
                {"QV_EXERCISER_BIND_ADDR=127.0.0.1", "QV_EXERCISER_PORT=" + std::to_string(port)}) {
        if (!waitUntilListening(port))
            throw std::runtime_error(program + " does not listen");
    }
};

}  // namespace norvane::testsupport
