// A recording receiver for the asynchronous server's tests: keeps every connection, chunk and
// disconnection, and runs an optional hook on each chunk.
#pragma once

#include "commons/asyncserversock/AsyncServerSock.h"
#include "commons/asyncserversock/AsyncServerSockCallbacks.h"
#include "commons/netcore/SocketAddress.h"
#include "commons/qvBString.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norvane::testsupport {

// Records what the server reports, so a test can check it from its own thread while the server is
// still calling in. One object plays both callback roles: the accept call stores the connection
// and passes this same object to it as its receiver, and chunks and the disconnection then arrive
// here too. A mutex guards the recorded lists and the counter, and the getters return copies.
// onData and startConnections are read without that lock, so set them before a client connects.
class Recorder : public qorvel::asyncserversock::AsyncServerSockGlobalCallbacks,
                 public qorvel::asyncserversock::AsyncServerSockInstanceCallbacks,
                 public std::enable_shared_from_this<Recorder> {
public:
    using Conn = std::shared_ptr<qorvel::asyncserversock::iAsyncServerSockInstance>;
    std::function<void(const Conn&, qorvel::commons::qvBString&)> onData;
    bool startConnections = true;

    void onAsyncServerSockAccept(const Conn& conn, int32_t sockId) override {
        {
            std::lock_guard<std::mutex> g(gLock);
            gConns.push_back(conn);
            gIds.push_back(sockId);
        }
        // Called after the lock is released, so a callback set off by init can take gLock itself.
        // shared_from_this needs the recorder to be owned by a shared_ptr; otherwise it throws
        // std::bad_weak_ptr.
        if (startConnections)
            conn->init(shared_from_this());
    }
    void onAsyncServerSockData(const Conn& conn, qorvel::commons::qvBString data,
                               int32_t sockId) override {
        {
            std::lock_guard<std::mutex> g(gLock);
            // The buffer is read only for a length above zero; an empty chunk is still recorded,
            // as an empty string.
            gChunks.emplace_back(data.getContentLength() > 0
                                     ? reinterpret_cast<const char*>(data.getBuffer()->data())
                                     : "",
                                 static_cast<size_t>(data.getContentLength()));
            gIds.push_back(sockId);
        }
        // The hook runs unlocked, so it may call the getters, and after the chunk is stored, so a
        // hook that throws does not lose it.
        if (onData)
            onData(conn, data);
    }
    void onAsyncServerSockDisconnect(int32_t sockId) override {
        std::lock_guard<std::mutex> g(gLock);
        ++gDisconnects;
        gIds.push_back(sockId);
    }

    std::vector<Conn> conns() {
        std::lock_guard<std::mutex> g(gLock);
        return gConns;
    }
    std::vector<std::string> chunks() {
        std::lock_guard<std::mutex> g(gLock);
        return gChunks;
    }
    std::string joined() {
        std::string out;
        for (auto& c : chunks())
            out += c;
        return out;
    }
    int disconnects() {
        std::lock_guard<std::mutex> g(gLock);
        return gDisconnects;
    }
    // One entry per accept, chunk and disconnection, in the order they were recorded.
    std::vector<int32_t> ids() {
        std::lock_guard<std::mutex> g(gLock);
        return gIds;
    }

private:
    std::mutex gLock;
    std::vector<Conn> gConns;
    std::vector<std::string> gChunks;
    std::vector<int32_t> gIds;
    int gDisconnects = 0;
};

inline qorvel::netcore::SocketAddress loopbackAddress() {
    return qorvel::netcore::SocketAddress::resolve("127.0.0.1", 0);
}

}  // namespace norvane::testsupport
