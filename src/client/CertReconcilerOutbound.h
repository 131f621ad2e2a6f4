#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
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

class CertReconcilerOutbound;

// One destination's certificate request, made by CertReconcilerOutbound::requestDestCerts and
// used by sendAMessageWithDestCert. Holds its place in the number's wait entry until destroyed;
// must not outlive the reconciler. For the thread that made it.
class PendingDestCert {
public:
    ~PendingDestCert();
    PendingDestCert(const PendingDestCert&) = delete;
    PendingDestCert& operator=(const PendingDestCert&) = delete;

    const std::string& getDestPhoneNo() const { return gDestPhoneNo; }
    // The certificate id the message went to, once sendAMessageWithDestCert has handed it over.
    const std::optional<int64_t>& sentTo() const { return sentTo_; }

private:
    friend class CertReconcilerOutbound;
    PendingDestCert(CertReconcilerOutbound& owner, std::string phoneNum);

    CertReconcilerOutbound& owner_;
    const std::string gDestPhoneNo;
    std::shared_ptr<CertReconcilerOutboundWaitEntry> entry_;
    std::chrono::steady_clock::time_point asked_;
    std::exception_ptr failure_;  // the request could not go out; raised when used
    std::optional<int64_t> sentTo_;
};

// Fetches the recipient's certificate from the server before an end-to-end message is built and
// sent; stands in for the wrapped connection and passes its events on to the application.
// Threads sending to one number share one request and one wait entry. A caller with several
// destinations asks for all their certificates at once (requestDestCerts) and then sends to each
// as its answer comes (sendAMessageWithDestCert).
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

    // Asks the server for the numbers' certificates at once (but for numbers whose request is
    // under way) and returns at once, one request in the numbers' order each; a failure to ask
    // is raised by sendAMessageWithDestCert.
    [[nodiscard]] virtual std::vector<std::unique_ptr<PendingDestCert>> requestDestCerts(
        const std::vector<std::string>& phoneNums);
    // sendAMessageWithWaitForDestCert for a requested certificate: waits until its answer comes
    // or the answer time has passed since the request.
    virtual void sendAMessageWithDestCert(PendingDestCert& pending,
                                          const std::optional<std::string>& message,
                                          int64_t messageId, int32_t category, int32_t maxAge);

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
    friend class PendingDestCert;
    using Entry = CertReconcilerOutboundWaitEntry;

    const utils::Trilian& waitForDestCert(PendingDestCert& pending, ByRefCrng25519Key& key,
                                          utils::ByRefInt& code, utils::ByRefString& message);
    // The number's entry, created when missing, with one more owner.
    std::shared_ptr<Entry> joinEntry(const std::string& phoneNum);
    // One owner fewer; the last one out removes the entry.
    void leaveEntry(const std::string& phoneNum, const std::shared_ptr<Entry>& entry);
    void handleCertificateResponse_SuccessOrFailure(bool success,
                                                    const std::optional<crng::SubCertId>& id,
                                                    const std::optional<std::vector<uint8_t>>& cert,
                                                    const std::optional<std::string>& phoneNum,
                                                    int32_t code,
                                                    const std::optional<std::string>& message);

    // The threads waiting on an entry of the map.
    int32_t& ownersOf(Entry& entry) QV_REQUIRES(Locker_CertRequestWaiterMap) {
        return entry.gNoOfOwnerThreads;
    }

    const ReconcilerClock clock_;
    qorvel::commons::qvMutex Locker_CertRequestWaiterMap;
    std::map<std::string, std::shared_ptr<Entry>> gCertRequestWaiterMap
        QV_GUARDED_BY(Locker_CertRequestWaiterMap);
};

}  // namespace norvane::client
