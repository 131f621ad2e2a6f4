/*
 * Puts a delimiter adapter between an asynchronous server and the application's receiver: the
 * server is given the adapter as its global receiver, and the adapter is given the application's.
 */
#include "commons/asyncserversock/AsyncServerSockWithTokenizer.h"

#include "commons/netcore/NetExceptions.h"

namespace qorvel::asyncserversock {

// The adapter must exist before the server that receives it, which holds because gssb is declared
// ahead of gss in the class.
AsyncServerSockWithTokenizer::AsyncServerSockWithTokenizer(
    int32_t port, std::shared_ptr<AsyncServerSockGlobalCallbacks> receiver,
    std::optional<netcore::SocketAddress> bindAddr, int32_t sockId, int32_t backlog,
    const std::vector<commons::qvBString>& delimiters, bool passDelimiterWithToken)
    : gssb(std::make_shared<AsyncServerSockBufferedIncoming>(std::move(receiver), delimiters,
                                                             passDelimiterWithToken)),
      gss(AsyncServerSock::create(port, gssb, bindAddr, sockId, backlog)) {
    // Comes last, when both members are built; if create raises, this is not reached.
    gss->init();
}

std::unique_ptr<AsyncServerSockWithTokenizer> AsyncServerSockWithTokenizer::createNew(
    int32_t port, std::shared_ptr<AsyncServerSockGlobalCallbacks> receiver,
    std::optional<netcore::SocketAddress> bindAddr, int32_t sockId, int32_t backlog,
    const std::vector<commons::qvBString>& delimiters, bool passDelimiterWithToken,
    commons::ByRefString* error) {
    // Turns only an IOException into a null result; any other exception passes through to the
    // caller.
    try {
        return std::make_unique<AsyncServerSockWithTokenizer>(port, std::move(receiver), bindAddr,
                                                              sockId, backlog, delimiters,
                                                              passDelimiterWithToken);
    } catch (const netcore::IOException& e) {
        // A null error is allowed, and the message is then dropped. On success error is left
        // untouched.
        if (error)
            error->value = e.what();
        return nullptr;
    }
}

}  // namespace qorvel::asyncserversock
