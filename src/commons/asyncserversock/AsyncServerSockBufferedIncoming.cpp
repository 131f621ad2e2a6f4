/*
 * Stands between the server and the application so that the application receives delimited tokens
 * instead of raw chunks. Each accepted connection gets a wrapper that plays two parts: to the
 * application it is the connection, to the real connection it is the receiver. Incoming chunks
 * pass through the wrapper's splitter and leave as tokens, while sends and disconnects are
 * forwarded directly.
 */
#include "commons/asyncserversock/AsyncServerSockBufferedIncoming.h"

#include "commons/qorvelComn_Diagnostics.h"

namespace qorvel::asyncserversock {

using commons::qvBString;
namespace qorvelComn = commons::qorvelComn;

// The delimiter set is built once and shared, read-only, by the wrappers of all connections.
AsyncServerSockBufferedIncoming::AsyncServerSockBufferedIncoming(
    std::shared_ptr<AsyncServerSockGlobalCallbacks> receiver,
    const std::vector<qvBString>& delimiters, bool passDelimiterWithToken)
    : gGlobalReceiver(std::move(receiver)),
      gBufferingDelimeters(std::make_shared<DelimiterSet>(delimiters)),
      gPassDelimeterWithToken(passDelimiterWithToken) {}

void AsyncServerSockBufferedIncoming::onAsyncServerSockAccept(
    const std::shared_ptr<iAsyncServerSockInstance>& conn, int32_t sockId) {
    auto wrapper = std::make_shared<AsyncServerSockBufferedIncomingInstance>(
        conn, gBufferingDelimeters, gPassDelimeterWithToken, MAXUNDELIMITEDBYTES);
    // The application must see the wrapper first, so that it can set its receiver through the
    // wrapper's init. Only then does conn->init start the reading; in the reverse order, tokens
    // could arrive while no receiver is set and be dropped.
    gGlobalReceiver->onAsyncServerSockAccept(wrapper, sockId);
    conn->init(wrapper);
}

AsyncServerSockBufferedIncomingInstance::AsyncServerSockBufferedIncomingInstance(
    std::shared_ptr<iAsyncServerSockInstance> forward,
    std::shared_ptr<const DelimiterSet> delimiters, bool passDelimiterWithToken,
    size_t maxUndelimitedBytes)
    : gForwardInstance(std::move(forward)),
      gSplitter(std::move(delimiters), passDelimiterWithToken, maxUndelimitedBytes) {}

void AsyncServerSockBufferedIncomingInstance::init(
    std::shared_ptr<AsyncServerSockInstanceCallbacks> receiver) {
    // Stored without a lock, so it has to happen inside the accept callback, before the reading
    // thread uses the pointer.
    gInstanceReceiver = std::move(receiver);
}

void AsyncServerSockBufferedIncomingInstance::disconnect() {
    qorvelComn::deb("buffer got disconnect");
    gForwardInstance->disconnect();
}

std::optional<netcore::SocketAddress> AsyncServerSockBufferedIncomingInstance::getClientIPAddress()
    const {
    return gForwardInstance->getClientIPAddress();
}

std::string AsyncServerSockBufferedIncomingInstance::getClientIPAddressAsString() const {
    return gForwardInstance->getClientIPAddressAsString();
}

void AsyncServerSockBufferedIncomingInstance::sendData(const qvBString& data) {
    qorvelComn::deb("buffer got sendData");
    gForwardInstance->sendData(data);
}

void AsyncServerSockBufferedIncomingInstance::sendData(std::string_view text) {
    qorvelComn::deb("buffer got sendData");
    gForwardInstance->sendData(text);
}

void AsyncServerSockBufferedIncomingInstance::onAsyncServerSockData(
    const std::shared_ptr<iAsyncServerSockInstance>&, qvBString data, int32_t sockId) {
    qorvelComn::deb("buffer got onAsyncServerSockData");
    // Passed along as the connection, so the application answers through the wrapper and not the
    // raw connection. It also keeps the wrapper alive during the callbacks.
    auto self = shared_from_this();
    // One chunk may complete no token, one or several, and the callback runs once for each. An
    // empty chunk is fed as a null pointer with length 0, without touching its buffer.
    bool withinCap = gSplitter.feed(
        data.getContentLength() > 0 ? data.getBuffer()->data() : nullptr,
        static_cast<size_t>(data.getContentLength()), [&](qvBString&& token) {
            if (gInstanceReceiver)
                gInstanceReceiver->onAsyncServerSockData(self, std::move(token), sockId);
        });
    // The cap is 1 << 20, or 1048576 bytes, the same constant that the accept step gave the
    // splitter. The receiver stays set here; it is released when the disconnect callback arrives.
    if (!withinCap) {
        qorvelComn::ierr("Connection from " + getClientIPAddressAsString() + " sent more than " +
                         std::to_string(AsyncServerSockBufferedIncoming::MAXUNDELIMITEDBYTES) +
                         " bytes without a delimiter; disconnecting");
        gForwardInstance->disconnect();
    }
}

void AsyncServerSockBufferedIncomingInstance::onAsyncServerSockDisconnect(int32_t sockId) {
    qorvelComn::deb("buffer got onAsyncServerSockDisconnect");
    // Null when the application never called init; the end of the connection then goes unreported.
    if (gInstanceReceiver)
        gInstanceReceiver->onAsyncServerSockDisconnect(sockId);
    // Drops the application's receiver, which may hold this wrapper.
    gInstanceReceiver.reset();
}

}  // namespace qorvel::asyncserversock
