// The three interfaces of the asynchronous TCP server: the application's global receiver (one
// per server, told of each accepted connection), its per-connection receiver (data chunks and
// the end of the connection) and the connection as the application sees it. The delimiter
// adapter implements them again, so the application cannot tell a tokenizing connection from
// a raw one. Every callback carries the server's socket id.
#pragma once

#include "commons/netcore/SocketAddress.h"
#include "commons/qvBString.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qorvel::asyncserversock {

class AsyncServerSockInstanceCallbacks;

// One connection. Any thread may call every operation.
class iAsyncServerSockInstance {
public:
    virtual ~iAsyncServerSockInstance() = default;
    // Marks the connection ended and shuts its socket down; its reading thread then ends.
    virtual void disconnect() = 0;
    // The peer's address; none once the connection has ended.
    [[nodiscard]] virtual std::optional<netcore::SocketAddress> getClientIPAddress() const = 0;
    // The peer's numeric address text; empty once the connection has ended.
    [[nodiscard]] virtual std::string getClientIPAddressAsString() const = 0;
    // Starts reading; the connection keeps the receiver until its reading thread ends. Once.
    virtual void init(std::shared_ptr<AsyncServerSockInstanceCallbacks> receiver) = 0;
    // Writes every byte of the content; never raises (a failure marks the connection ended).
    virtual void sendData(const commons::qvBString& data) = 0;
    // The text as ISO-8859-1 bytes ("?" for a character outside that set).
    virtual void sendData(std::string_view text) = 0;
};

// Told of every accepted connection, on the server's accept thread; must call init of the
// connection and return quickly (the next accept waits for it).
class AsyncServerSockGlobalCallbacks {
public:
    virtual ~AsyncServerSockGlobalCallbacks() = default;
    virtual void onAsyncServerSockAccept(const std::shared_ptr<iAsyncServerSockInstance>& conn,
                                         int32_t sockId) = 0;
};

// Receives one connection's data and end, on that connection's reading thread (calls for one
// connection never overlap). The data belongs to the receiver.
class AsyncServerSockInstanceCallbacks {
public:
    virtual ~AsyncServerSockInstanceCallbacks() = default;
    virtual void onAsyncServerSockData(const std::shared_ptr<iAsyncServerSockInstance>& conn,
                                       commons::qvBString data, int32_t sockId) = 0;
    virtual void onAsyncServerSockDisconnect(int32_t sockId) = 0;
};

}  // namespace qorvel::asyncserversock
