/*
 * Runs the queue that holds outgoing messages until the certificate for their phone number has
 * come. Senders add to gCertRequestWaiterMap and, when a request is due, ask the connection for
 * the certificate; the certificate callbacks record the answer in the entry and wake the thread.
 * Each pass of the thread moves answered and expired entries out of the map under lock_, then
 * sends or reports them with the lock released. After shutdownAsync the thread empties the map one
 * last time and sets drained_, from when on new messages are refused.
 */
#include "client/CertReconcilerOutboundAsync.h"

#include "client/CertReconcilerOutbound.h"
#include "client/PktMessage.h"
#include "client/ReconcilerLoop.h"
#include "client/VelmorException.h"
#include "client/VelmorJClientComn.h"
#include "crng/CryptoException.h"

namespace norvane::client {

const log2::LogBind& CertReconcilerOutboundAsync::gLog() {
    return log2::boundLog<"CertReconcilerOutboundAsync">();
}

// An empty clock is replaced here, so the rest of the class can dereference clock_ without a test.
// The thread is not started here, because it needs a shared_ptr to the finished object; create()
// does that.
CertReconcilerOutboundAsync::CertReconcilerOutboundAsync(std::shared_ptr<iConnection> conn,
                                                         std::shared_ptr<DataProvider> dp,
                                                         ReconcilerClock clock)
    : CertReconcilerPassThrough(std::move(conn), std::move(dp),
                                std::make_shared<VelmorCallbacksWithOBAsync::Empty>()),
      clock_(clock ? std::move(clock) : qorvel::commons::qvClock::system()) {}

std::shared_ptr<CertReconcilerOutboundAsync> CertReconcilerOutboundAsync::create(
    std::shared_ptr<iConnection> conn, std::shared_ptr<DataProvider> dp, ReconcilerClock clock) {
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<CertReconcilerOutboundAsync> r(
        new CertReconcilerOutboundAsync(std::move(conn), std::move(dp), std::move(clock)));
    // The thread's reference goes only after run() has returned.
    r->thread_ = std::thread([self = r] {
        qorvel::commons::setCurrentThreadName(self->name_);
        self->run();
    });
    return r;
}

CertReconcilerOutboundAsync::~CertReconcilerOutboundAsync() {
    // The thread has let go of the reconciler, so it has left run(); this may be that thread.
    if (thread_.joinable()) {
        // When the thread's own reference is the last one, this destructor runs on that thread.
        // Joining itself would fail, and destroying a joinable std::thread terminates the process,
        // so it is detached instead.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void CertReconcilerOutboundAsync::sendAMessage_AsyncGetDestCert(
    const std::optional<std::string>& phoneNumIn, const std::optional<std::string>& messageIn,
    int64_t messageId, int32_t category, int32_t maxAge) {
    const std::string phoneNum = VelmorJClientComn::ss(phoneNumIn);
    const std::string text = VelmorJClientComn::ss(messageIn);
    // Tested before anything is queued, so a message rejected with this exception leaves no entry
    // behind and gets no result callback.
    if (!gConn->isAuthenticated())
        throw UnusableConnectionException(
            "sendAMessageWithWait was called when not in authenticated mode");
    try {
        size_t count = 0;
        bool refused = false;
        // The message is queued before the certificate is requested; an answer that comes back at
        // once then finds its entry.
        const bool due = addEntry_ReturnShouldSendRequest(phoneNum, text, messageId, category,
                                                          maxAge, count, refused);
        if (refused) {
            // The thread has already reported what was left at shutdown.
            callFailureCallback_OneMessage(messageId, EnMsgSendResultType::Other);
            // A refused message ends in a normal return: the sender learns of it from the
            // callback, not from an exception.
            return;
        }
        // count is the number of phone numbers waiting, not of messages: 100 numbers stay silent,
        // 101 give the warning.
        if (count > 100)
            gLog().w("There are " + std::to_string(count) + " waiting for cert responses.");
        if (due)
            gConn->fetchCertForPhone(phoneNum);
    } catch (const VelmorException&) {
        throw;
    } catch (const std::exception& e) {
        gLog().e("Error queuing message to " + phoneNum, e);
        throw VelmorException(std::current_exception());
    }
}

// The drained_ test and the insertion share one locked section. A message is therefore either in
// the map before run() takes the leftovers, or refused; it cannot land in a map that no pass will
// visit again.
bool CertReconcilerOutboundAsync::addEntry_ReturnShouldSendRequest(
    const std::string& phoneNum, const std::string& text, int64_t id, int32_t category,
    int32_t maxAge, size_t& entryCount, bool& refused) {
    qorvel::commons::qvLockGuard lk(lock_);
    if (drained_) {
        refused = true;
        return false;
    }
    // operator[] creates a null pointer for a new number, which is filled before the lock is
    // released, so the thread's pass can dereference what it finds.
    auto& slot = gCertRequestWaiterMap[phoneNum];
    if (!slot)
        slot = std::make_unique<Entry>(phoneNum, clock_);
    slot->addMessage(phoneNum, text, id, category, maxAge);
    // The request time is set under the lock, before the request goes out, so two threads queueing
    // for the same number at once do not both ask.
    const bool due = slot->shouldSendRequest_UpdateLastRequestedTime();
    entryCount = gCertRequestWaiterMap.size();
    return due;
}

void CertReconcilerOutboundAsync::handleCertificateResponse(
    bool success, const std::optional<crng::SubCertId>& id,
    const std::optional<std::vector<uint8_t>>& cert, const std::optional<std::string>& phoneNumIn,
    int32_t code, const std::optional<std::string>& message) {
    const std::string phoneNum = VelmorJClientComn::ss(phoneNumIn);
    if (phoneNum.empty()) {
        gLog().w("Invalid phone number data received from server. Ignoring");
        return;
    }
    {
        qorvel::commons::qvLockGuard lk(lock_);
        // No entry is a normal case: it may have expired before the answer came. The answer is
        // then not kept.
        auto it = gCertRequestWaiterMap.find(phoneNum);
        if (it != gCertRequestWaiterMap.end())
            it->second->onResponseFromServer(success, id, cert, phoneNum, code, message);
        // Set under the lock the loop's wait hook reads it with, so an answer arriving just before
        // the thread goes to sleep is not missed.
        woken_ = true;
    }
    wake_.notify_all();
}

// The answer is recorded for the queue first and then passed on, with lock_ already released when
// the receiver runs.
void CertReconcilerOutboundAsync::onCertificateRsponse(const crng::SubCertId& id,
                                                       const std::vector<uint8_t>& cert,
                                                       const std::optional<std::string>& phoneNum) {
    handleCertificateResponse(true, id, cert, phoneNum, 0, std::nullopt);
    receiver()->onCertificateRsponse(id, cert, phoneNum);
}

void CertReconcilerOutboundAsync::onCertificateResponseError(
    const std::optional<std::string>& phoneNum, int32_t code, const std::string& message) {
    handleCertificateResponse(false, std::nullopt, std::nullopt, phoneNum, code, message);
    receiver()->onCertificateResponseError(phoneNum, code, message);
}

// Body of the thread: passes until shutdown is requested, then the reporting of what is left, then
// gIsDown.
void CertReconcilerOutboundAsync::run() {
    // Both hooks run inside the rest, with lock_ held.
    runReconcilerLoop(
        gLog(), gHaveToShutdown,
        [this] {
            sendReconciledMessages();
            ++passes_;
        },
        {*clock_, lock_, wake_, VelmorJClientComn::CertReconcilerOutboundAsync_ThreadSleepTimeMS,
         [this]() QV_REQUIRES(lock_) { return woken_; },
         [this]() QV_REQUIRES(lock_) { woken_ = false; }});
    // Messages still queued get their result too; later ones are refused with it.
    std::map<std::string, std::unique_ptr<Entry>> left;
    {
        qorvel::commons::qvLockGuard lk(lock_);
        // Set in the same locked section as the swap, so no message can be queued between the two.
        drained_ = true;
        left.swap(gCertRequestWaiterMap);
    }
    // Runs without the lock, so the receiver may call back into the reconciler. An entry answered
    // after the last pass is also reported here instead of being sent.
    for (const auto& [number, entry] : left)
        callFailureCallback_AllMessagesInEntry(*entry, EnMsgSendResultType::Other);
    // Comes after the last callback, so hasShutdown() keeps naming this reconciler until the
    // leftovers are reported.
    gIsDown = true;
}

// One pass in two steps: finished entries are collected under the lock, then handled without it,
// so slow sends and callbacks do not hold up senders or incoming answers.
void CertReconcilerOutboundAsync::sendReconciledMessages() {
    std::vector<std::unique_ptr<Entry>> answered;
    std::vector<std::unique_ptr<Entry>> expired;
    {
        qorvel::commons::qvLockGuard lk(lock_);
        for (auto it = gCertRequestWaiterMap.begin(); it != gCertRequestWaiterMap.end();) {
            // Tested before expiry, so an entry that has its answer is sent however long it has
            // waited for this pass.
            if (it->second->getHaveReceivedCallback())
                answered.push_back(std::move(it->second));
            else if (it->second->isExpired())
                expired.push_back(std::move(it->second));
            else {
                ++it;
                continue;
            }
            // The entry itself has been moved out; this drops the emptied slot. A later message to
            // the number starts a new entry and with it a new certificate request.
            it = gCertRequestWaiterMap.erase(it);
        }
    }
    for (const auto& entry : answered) {
        if (entry->getSuccessResponse()) {
            sendAnsweredEntry(*entry);
        } else {
            gLog().w("Received a failure response for cert request from server for phone number " +
                     entry->getDestPhoneNo() + " with error code " +
                     std::to_string(entry->getErrorCode()) + " (" +
                     entry->getErrorMsg().value_or("null") + ")." +
                     " Dropping all outbound messages to this number.");
            callFailureCallback_AllMessagesInEntry(*entry,
                                                   EnMsgSendResultType::CertificateDoesNotExist);
        }
    }
    for (const auto& entry : expired) {
        gLog().d("Deleting expired entry for phone no " + entry->getDestPhoneNo());
        callFailureCallback_AllMessagesInEntry(*entry, EnMsgSendResultType::TimeoutOnCertRequest);
    }
}

void CertReconcilerOutboundAsync::sendAnsweredEntry(const Entry& entry) {
    const std::string& number = entry.getDestPhoneNo();
    const auto& cert = entry.getReceivedCert();
    // An answer marked as success can still come without certificate bytes; it is treated like a
    // failure answer.
    if (!cert || cert->empty()) {
        gLog().w("Received a null cert from server for phone number " + number + "." +
                 " Dropping all outbound messages to this number.");
        callFailureCallback_AllMessagesInEntry(entry, EnMsgSendResultType::CertificateDoesNotExist);
        return;
    }
    const auto& messages = entry.getMessagesOL();
    size_t next = 0;  // first message not yet handed over or reported
    try {
        // Both keys are obtained once and serve all messages of the entry.
        std::shared_ptr<Key> myKey = gConn->getMyKey();
        std::shared_ptr<Key> destKey = certifiedKey(*cert);
        if (!destKey) {
            gLog().w(
                "Received a cert from server for phone number " + number +
                " that the certifier did not sign. Dropping all outbound messages to this number.");
            callFailureCallback_AllMessagesInEntry(entry,
                                                   EnMsgSendResultType::CertificateDoesNotExist);
            return;
        }
        // Caught below while next is still 0, so every message of the entry is reported as Other.
        if (!myKey)
            throw crng::CryptoException("no own key to sign with");
        for (; next < messages.size(); ++next) {
            try {
                // A VelmorException costs this one message. Any other standard exception leaves
                // the loop and ends the entry. With three messages, if the second raises
                // VelmorException and the third a crypto failure, the second is reported here and
                // the outer handler starts at index 2, so neither is reported twice.
                internalSendMessage(messages[next], myKey, destKey);
            } catch (const VelmorException&) {
                gLog().w("Error while actually sending reconciled message to " + number +
                         ". Dropping message, continuing with other messages.");
                callFailureCallback_OneMessage(messages[next].gMessageID,
                                               EnMsgSendResultType::Other);
            }
        }
    } catch (const std::exception& e) {
        // Crypto failures (and anything unexpected): the messages not yet handed over are dropped.
        gLog().e("Exception when sending queued messages. Dropping all messages to " + number, e);
        callFailureCallback_AllMessagesInEntry(entry, EnMsgSendResultType::Other, next);
    }
}

void CertReconcilerOutboundAsync::internalSendMessage(const Entry::Message& m,
                                                      const std::shared_ptr<Key>& myKey,
                                                      const std::shared_ptr<Key>& destKey) {
    gLog().i("CertReconcilerOutboundAsync:myKey:" + myKey->debugDump());
    gLog().i("CertReconcilerOutboundAsync:destKey:" + destKey->debugDump());
    std::shared_ptr<PktMessage> packet = CertReconcilerOutbound::buildMessagePacket(
        myKey, destKey, m.gMessageID, m.gMsg, m.gCategory, *clock_);
    // The request id is only logged. A message handed over here gets no result callback from this
    // class.
    const int64_t requestId = gConn->sendMessage(*packet, m.gMaxAge);
    gLog().d("requestid returned by velmor client's sendMessage is " + std::to_string(requestId));
}

// Exceptions from the receiver stop here. Otherwise one would skip the remaining messages of an
// entry, and in the final reporting in run() it would leave the thread function and terminate the
// process.
void CertReconcilerOutboundAsync::callFailureCallback_OneMessage(int64_t id,
                                                                 EnMsgSendResultType result) {
    try {
        receiver()->onSendMessageResultOfOBAsync(id, result);
    } catch (const std::exception& e) {
        gLog().e("Exception in onSendMessageResultOfOBAsync", e);
    } catch (...) {
        gLog().e("Exception in onSendMessageResultOfOBAsync");
    }
}

void CertReconcilerOutboundAsync::callFailureCallback_AllMessagesInEntry(const Entry& entry,
                                                                         EnMsgSendResultType result,
                                                                         size_t from) {
    const auto& messages = entry.getMessagesOL();
    // Starts at from, inclusive: with three messages and from = 1, the second and third are
    // reported; from equal to the size reports nothing.
    for (size_t i = from; i < messages.size(); ++i)
        callFailureCallback_OneMessage(messages[i].gMessageID, result);
}

void CertReconcilerOutboundAsync::hasShutdown(ShutdownInfo& info) {
    if (!gIsDown)
        info.addNotShutdown("CertReconcilerOutboundAsync has not shutdown");
    gConn->hasShutdown(info);
}

// Only requests the end and returns without waiting; hasShutdown() or isDown() tells when the
// thread is done.
void CertReconcilerOutboundAsync::shutdownAsync() {
    {
        qorvel::commons::qvLockGuard lk(lock_);
        // The flag is atomic, yet set under the lock, so a thread that tests it under lock_ before
        // sleeping cannot miss the notification.
        gHaveToShutdown = true;
    }
    wake_.notify_all();
    gConn->shutdownAsync();
}

// Counts phone numbers, not messages.
size_t CertReconcilerOutboundAsync::getWaitingEntryCount() {
    qorvel::commons::qvLockGuard lk(lock_);
    return gCertRequestWaiterMap.size();
}

}  // namespace norvane::client
