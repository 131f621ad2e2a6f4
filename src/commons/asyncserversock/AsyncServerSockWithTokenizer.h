// A delimiter adapter and an asynchronous server built and started in one step. Owns both;
// the server's threads keep them alive until they end (shutdown, through the server).
#pragma once

#include "commons/ByRefString.h"
#include "commons/asyncserversock/AsyncServerSock.h"
#include "commons/asyncserversock/AsyncServerSockBufferedIncoming.h"

#include <memory>
#include <optional>
#include <vector>

namespace qorvel::asyncserversock {

class AsyncServerSockWithTokenizer {
public:
    // Raises what AsyncServerSock::create raises; the accept thread runs on return.
    AsyncServerSockWithTokenizer(int32_t port,
                                 std::shared_ptr<AsyncServerSockGlobalCallbacks> receiver,
                                 std::optional<netcore::SocketAddress> bindAddr, int32_t sockId,
                                 int32_t backlog, const std::vector<commons::qvBString>& delimiters,
                                 bool passDelimiterWithToken);
    // As the constructor; an I/O failure gives none and its message in error (when given).
    [[nodiscard]] static std::unique_ptr<AsyncServerSockWithTokenizer> createNew(
        int32_t port, std::shared_ptr<AsyncServerSockGlobalCallbacks> receiver,
        std::optional<netcore::SocketAddress> bindAddr, int32_t sockId, int32_t backlog,
        const std::vector<commons::qvBString>& delimiters, bool passDelimiterWithToken,
        commons::ByRefString* error);

    // The server, for its address and its shutdown.
    [[nodiscard]] const std::shared_ptr<AsyncServerSock>& server() const { return gss; }

private:
    std::shared_ptr<AsyncServerSockBufferedIncoming> gssb;
    std::shared_ptr<AsyncServerSock> gss;
};

}  // namespace qorvel::asyncserversock
