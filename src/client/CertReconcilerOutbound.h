#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/ByRefCrng25519Key.h"
#include "client/CertReconcilerOutboundWaitEntry.h"
#include "client/CertReconcilerPassThrough.h"
#include "client/VelmorException.h"
#include "commons/qvThreadSafety.h"
#include "log2/Log.h"
#include "utils/ByRefInt.h"
#include "utils/ByRefString.h"
#include "utils/Trilian.h"

namespace norvane::client {

class PktMessage;

// The server has no usable certificate for a number.
class CertificateDoesNotExistException : public VelmorException {
public:
    using VelmorException::VelmorException;
};

// Fetches the recipient's certificate from the server before an end-to-end message is built and
// sent; stands in for the wrapped connection and passes its events on to the application.
// Threads sending to one number share one request and one wait entry.
//
// Lock order: the map lock is taken alone and released before an entry's lock is taken.
class CertReconcilerOutbound : public CertReconcilerPassThrough<VelmorCallbacks> {
public:
    static const log2::LogBind& gLog();

    // clock measures the request suppression period; empty: the steady clock.
    CertReconcilerOutbound(std::shared_ptr<iConnection> conn, std::shared_ptr<DataProvider> dp,
                           ReconcilerClock clock = {});

    // Waits for the recipient's certificate, then builds the message and hands it to the
    // connection's sendMessage with maxAge. UnusableConnectionException when not authenticated,
    // CertificateDoesNotExistException when the server has no usable certificate, VelmorException
    // when no answer came in time or on shutdown and for any other failure.
    virtual void sendAMessageWithWaitForDestCert(const std::optional<std::string>& phoneNum,
                                                 const std::optional<std::string>& message,
                                                 int64_t messageId, int32_t category,
                                                 int32_t maxAge);

    void onCertificateRsponse(const crng::SubCertId& id, const std::vector<uint8_t>& cert,
                              const std::optional<std::string>& phoneNum) override;
    void onCertificateResponseError(const std::optional<std::string>& phoneNum, int32_t code,
                                    const std::string& message) override;
    void hasShutdown(ShutdownInfo& info) override;
    void shutdownAsync() override;

    // Numbers some thread is waiting for.
    size_t getWaitingEntryCount();
    // Threads waiting for the number (0 without an entry).
    int32_t getWaitingThreadCount(const std::string& phoneNum);

    // The message packet of an outbound message: the text in the body, the category and the send
    // time (the clock's wall time) in the clear inner header, encrypted for destKey and signed
    // by myKey.
    static std::shared_ptr<PktMessage> buildMessagePacket(
        const std::shared_ptr<Key>& myKey, const std::shared_ptr<Key>& destKey, int64_t messageId,
        const std::string& text, int32_t category,
        const qorvel::commons::qvClock& clock = *qorvel::commons::qvClock::system());

private:
    using Entry = CertReconcilerOutboundWaitEntry;

    const utils::Trilian& getCertFromServerWithWait(const std::string& phoneNum,
                                                    ByRefCrng25519Key& key, utils::ByRefInt& code,
                                                    utils::ByRefString& message);
    void handleCertificateResponse_SuccessOrFailure(bool success,
                                                    const std::optional<crng::SubCertId>& id,
                                                    const std::optional<std::vector<uint8_t>>& cert,
                                                    const std::optional<std::string>& phoneNum,
                                                    int32_t code,
                                                    const std::optional<std::string>& message);
    void requestServerForCertIfRequired(const std::string& phoneNum, Entry& entry);

    const ReconcilerClock clock_;
    qorvel::commons::qvMutex Locker_CertRequestWaiterMap;
    std::map<std::string, std::shared_ptr<Entry>> gCertRequestWaiterMap
        QV_GUARDED_BY(Locker_CertRequestWaiterMap);
};

}  // namespace norvane::client
