#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/CertReconcilerOutboundAsyncWaitEntry.h"
#include "client/CertReconcilerPassThrough.h"
#include "client/EnMsgSendResultType.h"
#include "client/VelmorCallbacksWithOBAsync.h"
#include "commons/qvThreadSafety.h"
#include "log2/Log.h"

namespace norvane::client {

// Sends end-to-end messages without making the sender wait for the recipient's certificate:
// messages are queued per phone number, the certificate is requested (at most once in the
// suppression period), and the reconciler's thread sends the queue once the answer has arrived.
// Every queued message that is not handed to the connection is reported through
// onSendMessageResultOfOBAsync, also when it is still queued at shutdown.
//
// Keys are parsed, packets built, the connection and the receiver called outside the lock.
//
// The thread holds the reconciler until it ends, so the application may let go of its last
// reference anywhere, also inside an event raised on that thread; the reconciler is freed once
// shutdownAsync has ended the thread and nobody else holds it.
class CertReconcilerOutboundAsync : public CertReconcilerPassThrough<VelmorCallbacksWithOBAsync> {
public:
    static const log2::LogBind& gLog();
    static constexpr const char* kThreadName = "Th_CertReconcilerOutboundAsync";

    // Starts the thread. clock measures request suppression and entry expiry; empty: the steady
    // clock.
    static std::shared_ptr<CertReconcilerOutboundAsync> create(std::shared_ptr<iConnection> conn,
                                                               std::shared_ptr<DataProvider> dp,
                                                               ReconcilerClock clock = {});
    ~CertReconcilerOutboundAsync() override;
    CertReconcilerOutboundAsync(const CertReconcilerOutboundAsync&) = delete;
    CertReconcilerOutboundAsync& operator=(const CertReconcilerOutboundAsync&) = delete;

    // Queues the message. UnusableConnectionException when not authenticated; a failed
    // certificate request is raised as VelmorException (the message stays queued).
    virtual void sendAMessage_AsyncGetDestCert(const std::optional<std::string>& phoneNum,
                                               const std::optional<std::string>& message,
                                               int64_t messageId, int32_t category, int32_t maxAge);

    void onCertificateRsponse(const crng::SubCertId& id, const std::vector<uint8_t>& cert,
                              const std::optional<std::string>& phoneNum) override;
    void onCertificateResponseError(const std::optional<std::string>& phoneNum, int32_t code,
                                    const std::string& message) override;
    void hasShutdown(ShutdownInfo& info) override;
    void shutdownAsync() override;

    const std::string& getName() const { return name_; }
    bool isDown() const { return gIsDown; }
    size_t getWaitingEntryCount();
    // Passes completed by the thread.
    int64_t getPasses() const { return passes_; }

private:
    using Entry = CertReconcilerOutboundAsyncWaitEntry;

    CertReconcilerOutboundAsync(std::shared_ptr<iConnection> conn, std::shared_ptr<DataProvider> dp,
                                ReconcilerClock clock);

    void run();
    void sendReconciledMessages();
    void sendAnsweredEntry(const Entry& entry);
    void internalSendMessage(const Entry::Message& m, const std::shared_ptr<Key>& myKey,
                             const std::shared_ptr<Key>& destKey);
    bool addEntry_ReturnShouldSendRequest(const std::string& phoneNum, const std::string& text,
                                          int64_t id, int32_t category, int32_t maxAge,
                                          size_t& entryCount, bool& refused);
    void handleCertificateResponse(bool success, const std::optional<crng::SubCertId>& id,
                                   const std::optional<std::vector<uint8_t>>& cert,
                                   const std::optional<std::string>& phoneNum, int32_t code,
                                   const std::optional<std::string>& message);
    void callFailureCallback_OneMessage(int64_t id, EnMsgSendResultType result);
    void callFailureCallback_AllMessagesInEntry(const Entry& entry, EnMsgSendResultType result,
                                                size_t from = 0);

    const ReconcilerClock clock_;
    const std::string name_ = kThreadName;
    std::atomic<bool> gHaveToShutdown{false};
    std::atomic<bool> gIsDown{false};
    std::atomic<int64_t> passes_{0};
    qorvel::commons::qvMutex lock_;
    std::condition_variable wake_;
    bool woken_ QV_GUARDED_BY(lock_) = false;    // an answer arrived since the last pass
    bool drained_ QV_GUARDED_BY(lock_) = false;  // what was left at shutdown is reported
    std::map<std::string, std::unique_ptr<Entry>> gCertRequestWaiterMap QV_GUARDED_BY(lock_);
    std::thread thread_;
};

}  // namespace norvane::client
