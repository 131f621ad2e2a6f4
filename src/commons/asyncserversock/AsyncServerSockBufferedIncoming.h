// Delimiter adapter of the asynchronous server: stands between the server and the
// application's global receiver, wraps every accepted connection in an
// AsyncServerSockBufferedIncomingInstance and delivers tokens (cut by DelimiterSplitter)
// instead of raw chunks. The wrapper is what the application sees as the connection.
//
// Threads: the accept step runs on the server's accept thread; tokens and the end of a
// connection arrive on that connection's reading thread; sendData and disconnect of a wrapper
// may be called from any thread (they forward to the connection). Bytes waiting for a
// delimiter are capped (MAXUNDELIMITEDBYTES): past it the connection is reported and ended.
#pragma once

#include "commons/asyncserversock/AsyncServerSockCallbacks.h"
#include "commons/asyncserversock/DelimiterSplitter.h"
#include "commons/qvBString.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qorvel::asyncserversock {

class AsyncServerSockBufferedIncoming : public AsyncServerSockGlobalCallbacks {
public:
    // An undelimited run longer than this ends the connection (a peer cannot grow the buffer
    // without bound).
    static constexpr size_t MAXUNDELIMITEDBYTES = 1 << 20;

    AsyncServerSockBufferedIncoming(std::shared_ptr<AsyncServerSockGlobalCallbacks> receiver,
                                    const std::vector<commons::qvBString>& delimiters,
                                    bool passDelimiterWithToken);

    void onAsyncServerSockAccept(const std::shared_ptr<iAsyncServerSockInstance>& conn,
                                 int32_t sockId) override;

private:
    const std::shared_ptr<AsyncServerSockGlobalCallbacks> gGlobalReceiver;
    const std::shared_ptr<const DelimiterSet> gBufferingDelimeters;
    const bool gPassDelimeterWithToken;
};

class AsyncServerSockBufferedIncomingInstance
    : public iAsyncServerSockInstance,
      public AsyncServerSockInstanceCallbacks,
      public std::enable_shared_from_this<AsyncServerSockBufferedIncomingInstance> {
public:
    AsyncServerSockBufferedIncomingInstance(std::shared_ptr<iAsyncServerSockInstance> forward,
                                            std::shared_ptr<const DelimiterSet> delimiters,
                                            bool passDelimiterWithToken,
                                            size_t maxUndelimitedBytes);

    void disconnect() override;
    [[nodiscard]] std::optional<netcore::SocketAddress> getClientIPAddress() const override;
    [[nodiscard]] std::string getClientIPAddressAsString() const override;
    // Stores the application's receiver; starts nothing.
    void init(std::shared_ptr<AsyncServerSockInstanceCallbacks> receiver) override;
    void onAsyncServerSockData(const std::shared_ptr<iAsyncServerSockInstance>& conn,
                               commons::qvBString data, int32_t sockId) override;
    void onAsyncServerSockDisconnect(int32_t sockId) override;
    void sendData(const commons::qvBString& data) override;
    void sendData(std::string_view text) override;

private:
    const std::shared_ptr<iAsyncServerSockInstance> gForwardInstance;
    // Set by init on the accept thread before the reading thread starts.
    std::shared_ptr<AsyncServerSockInstanceCallbacks> gInstanceReceiver;
    // Used by the reading thread alone.
    DelimiterSplitter gSplitter;
};

}  // namespace qorvel::asyncserversock
