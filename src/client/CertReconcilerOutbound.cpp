/*
 * Sends a message in two steps: requestDestCerts joins a wait entry per number and asks the
 * server, then sendAMessageWithDestCert waits on that entry, builds the packet and sends it.
 * Answers come in through the certificate callbacks, which look up the entry by phone number and
 * wake its waiters. gCertRequestWaiterMap connects the two sides, and the owner count in an entry
 * decides when it leaves the map. A PendingDestCert carries the place in the entry, the time of
 * asking and any failure from the first step to the second.
 */
#include "client/CertReconcilerOutbound.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <vector>

#include "client/MsgBody.h"
#include "client/MsgEnvelope.h"
#include "client/PktMessage.h"
#include "client/VelmorJClientComn.h"
#include "utils/ByRefBoolean.h"

namespace norvane::client {

using utils::Trilian;

const log2::LogBind& CertReconcilerOutbound::gLog() {
    return log2::boundLog<"CertReconcilerOutbound">();
}

// An empty clock is kept as it is and passed on to the wait entries; sendAMessageWithDestCert puts
// the system clock in its place when it builds a packet.
CertReconcilerOutbound::CertReconcilerOutbound(std::shared_ptr<iConnection> conn,
                                               std::shared_ptr<DataProvider> dp,
                                               ReconcilerClock clock)
    : CertReconcilerPassThrough(std::move(conn), std::move(dp),
                                std::make_shared<VelmorCallbacks::Empty>()),
      clock_(std::move(clock)) {}

std::shared_ptr<PktMessage> CertReconcilerOutbound::buildMessagePacket(
    const std::shared_ptr<Key>& myKey, const std::shared_ptr<Key>& destKey, int64_t messageId,
    const std::string& text, int32_t category, const qorvel::commons::qvClock& clock) {
    auto body = std::make_shared<MsgBody>();
    body->contents.set(text);
    MsgEnvelope inner;
    inner.sentDate.set(clock.currentTimeMillis());
    // Going through uint32_t stops sign extension: category -1 is stored as 4294967295, not as a
    // 64-bit -1.
    inner.msgCategory.set(static_cast<int64_t>(static_cast<uint32_t>(category)));
    MsgEnvelope bodyEnvelope;
    bodyEnvelope.body.set(body);
    return std::make_shared<PktMessage>(myKey, destKey, messageId, &inner, &bodyEnvelope);
}

PendingDestCert::PendingDestCert(CertReconcilerOutbound& owner, std::string phoneNum)
    : owner_(owner), gDestPhoneNo(std::move(phoneNum)) {}

// entry_ is still set only if no wait has given up the place, so a request dropped unused leaves
// its entry here.
PendingDestCert::~PendingDestCert() {
    if (entry_)
        owner_.leaveEntry(gDestPhoneNo, entry_);
}

void CertReconcilerOutbound::sendAMessageWithWaitForDestCert(
    const std::optional<std::string>& phoneNumIn, const std::optional<std::string>& messageIn,
    int64_t messageId, int32_t category, int32_t maxAge) {
    // Checked here so that the caller gets the exception before a request is made;
    // requestDestCerts would store it in the pending object instead.
    if (!gConn->isAuthenticated())
        throw UnusableConnectionException(
            "sendAMessageWithWait was called when not in authenticated mode");
    const auto pending = requestDestCerts({VelmorJClientComn::ss(phoneNumIn)});
    sendAMessageWithDestCert(*pending.front(), messageIn, messageId, category, maxAge);
}

std::vector<std::unique_ptr<PendingDestCert>> CertReconcilerOutbound::requestDestCerts(
    const std::vector<std::string>& phoneNums) {
    std::vector<std::unique_ptr<PendingDestCert>> pending;
    pending.reserve(phoneNums.size());
    // Built before the try block, so that when asking fails there is still one object per number
    // to return and to hold the failure.
    for (const std::string& phoneNum : phoneNums)
        pending.emplace_back(new PendingDestCert(*this, phoneNum));
    std::vector<std::string> due;
    std::vector<PendingDestCert*> asking;
    try {
        if (!gConn->isAuthenticated())
            throw UnusableConnectionException(
                "sendAMessageWithWait was called when not in authenticated mode");
        const auto now = std::chrono::steady_clock::now();
        for (const auto& p : pending) {
            // The entries are joined before the request is written, so that an answer arriving at
            // once finds them in the map.
            p->entry_ = joinEntry(p->gDestPhoneNo);
            p->asked_ = now;
            // Only numbers that need a new request go into due, and asking remembers their pending
            // objects. For numbers A and B with B already requested, due is just A. If the write
            // then fails, A gets the failure, while B goes on waiting for the earlier request.
            if (p->entry_->shouldSendRequest()) {
                due.push_back(p->gDestPhoneNo);
                asking.push_back(p.get());
            }
        }
        gConn->fetchCertsForPhones(due);
    } catch (...) {
        // Every request of the one write failed, or none was made.
        for (const auto& p : pending)
            if (!p->entry_ || std::find(asking.begin(), asking.end(), p.get()) != asking.end())
                p->failure_ = std::current_exception();
    }
    return pending;
}

void CertReconcilerOutbound::sendAMessageWithDestCert(PendingDestCert& pending,
                                                      const std::optional<std::string>& messageIn,
                                                      int64_t messageId, int32_t category,
                                                      int32_t maxAge) {
    const std::string& phoneNum = pending.gDestPhoneNo;
    const std::string text = VelmorJClientComn::ss(messageIn);
    // Tested again because the connection may have lost its authentication since the certificates
    // were requested.
    if (!gConn->isAuthenticated())
        throw UnusableConnectionException(
            "sendAMessageWithWait was called when not in authenticated mode");
    try {
        std::shared_ptr<Key> myKey = gConn->getMyKey();
        gLog().d(" SRC.ID = " + (myKey ? std::to_string(myKey->getSubId()) : std::string("null")));
        gLog().d(" DST.ID = null");

        ByRefCrng25519Key destKey;
        utils::ByRefInt code;
        utils::ByRefString message;
        const Trilian& result = waitForDestCert(pending, destKey, code, message);
        // The three outcomes stay apart for the caller: Other means no answer, False means the
        // server answered without a certificate, and True means certificate data arrived.
        if (result == Trilian::Other)
            throw VelmorException("No response from server or connection shutdown");
        if (result == Trilian::False)
            throw CertificateDoesNotExistException(
                "Server does not have a certificate for this number; error code" +
                std::to_string(code.value) + " - " + message.toString());
        // True does not promise a key: waitForDestCert also returns it when certifiedKey gave
        // none. The packet must not be built in that case.
        if (!destKey.value)
            throw CertificateDoesNotExistException("Phone number " + phoneNum + " has no cert");

        std::shared_ptr<PktMessage> packet =
            buildMessagePacket(myKey, destKey.value, messageId, text, category,
                               clock_ ? *clock_ : *qorvel::commons::qvClock::system());
        const int64_t requestId = gConn->sendMessage(*packet, maxAge);
        // Recorded after sendMessage has returned, so sentTo stays empty when sending throws.
        pending.sentTo_ = destKey.value->getSubId();
        gLog().d("requestid returned by velmor client's sendMessage is " +
                 std::to_string(requestId));
    } catch (const VelmorException&) {
        // Passed on unchanged, so that callers can still tell a missing certificate from other
        // failures. Other standard exceptions are wrapped below with the original inside.
        throw;
    } catch (const std::exception& e) {
        gLog().e("Error while sending message to " + phoneNum, e);
        throw VelmorException(std::current_exception());
    }
}

// Finding or creating the entry and counting the new owner happen in one locked section. Otherwise
// a leaving thread could erase the entry just before it is joined.
std::shared_ptr<CertReconcilerOutbound::Entry> CertReconcilerOutbound::joinEntry(
    const std::string& phoneNum) {
    qorvel::commons::qvLockGuard lk(Locker_CertRequestWaiterMap);
    auto& slot = gCertRequestWaiterMap[phoneNum];
    if (!slot)
        slot = std::make_shared<Entry>(phoneNum, clock_);
    ++ownersOf(*slot);
    return slot;
}

void CertReconcilerOutbound::leaveEntry(const std::string& phoneNum,
                                        const std::shared_ptr<Entry>& entry) {
    qorvel::commons::qvLockGuard lk(Locker_CertRequestWaiterMap);
    const int32_t count = --ownersOf(*entry);
    if (count < 0)
        gLog().e("Entry.gNoOfOwnerThreads was " + std::to_string(count));
    // With two owners, the first to leave takes the count from 2 to 1 and the entry stays; the
    // second takes it to 0 and erases it. The pointer comparison spares a newer entry stored under
    // the same number.
    if (count < 1) {
        auto it = gCertRequestWaiterMap.find(phoneNum);
        if (it != gCertRequestWaiterMap.end() && it->second == entry)
            gCertRequestWaiterMap.erase(it);
    }
}

const Trilian& CertReconcilerOutbound::waitForDestCert(PendingDestCert& pending,
                                                       ByRefCrng25519Key& key,
                                                       utils::ByRefInt& code,
                                                       utils::ByRefString& message) {
    // Must come first, since a request that failed before joining has no entry to wait on.
    if (pending.failure_)
        std::rethrow_exception(pending.failure_);
    const std::string& phoneNum = pending.gDestPhoneNo;
    utils::ByRefBoolean success;
    ByRefSubCertId id;
    ByRefByteArray cert;
    const bool answered =
        pending.entry_->waitForResponse(success, id, cert, code, message, pending.asked_);
    // Its place in the entry is given up at once, as the waiting thread leaves it.
    leaveEntry(phoneNum, pending.entry_);
    // Tells the destructor that the place is already given up. Without this, one waiter would be
    // counted out twice, and an entry shared by two could vanish from the map while the other
    // still waits. It also means that a pending object serves a single wait.
    pending.entry_.reset();

    if (!answered) {
        gLog().w("Timed out waiting for cert for " + phoneNum);
        return Trilian::Other;
    }
    if (success.value) {
        if (cert.value && !cert.value->empty()) {
            key.value = certifiedKey(*cert.value);
            return Trilian::True;
        }
        gLog().w("Got a response with null cert data");
        return Trilian::False;
    }
    return Trilian::False;
}

// The shared pointer is copied under the map lock and used after its release. This keeps the lock
// order and keeps the entry alive even if its last waiter leaves in the meantime. An answer for a
// number nobody waits for is ignored.
void CertReconcilerOutbound::handleCertificateResponse_SuccessOrFailure(
    bool success, const std::optional<crng::SubCertId>& id,
    const std::optional<std::vector<uint8_t>>& cert, const std::optional<std::string>& phoneNumIn,
    int32_t code, const std::optional<std::string>& message) {
    const std::string phoneNum = VelmorJClientComn::ss(phoneNumIn);
    if (phoneNum.empty()) {
        gLog().w("Invalid phone number data received from server. Ignoring");
        return;
    }
    std::shared_ptr<Entry> entry;
    {
        qorvel::commons::qvLockGuard lk(Locker_CertRequestWaiterMap);
        auto it = gCertRequestWaiterMap.find(phoneNum);
        if (it != gCertRequestWaiterMap.end())
            entry = it->second;
    }
    if (entry)
        entry->onResponseFromServer(success, id, cert, phoneNum, code, message);
}

// The receiver hears of an answer before its waiters wake: what it shows of the answer comes
// before what the waiter does with it.
void CertReconcilerOutbound::onCertificateRsponse(const crng::SubCertId& id,
                                                  const std::vector<uint8_t>& cert,
                                                  const std::optional<std::string>& phoneNum) {
    // An exception from the receiver must not cost the waiters their answer, or they would sit
    // until their time ran out. They are woken first, and then the exception continues to the
    // caller.
    try {
        receiver()->onCertificateRsponse(id, cert, phoneNum);
    } catch (...) {
        handleCertificateResponse_SuccessOrFailure(true, id, cert, phoneNum, 0, std::nullopt);
        throw;
    }
    handleCertificateResponse_SuccessOrFailure(true, id, cert, phoneNum, 0, std::nullopt);
}

void CertReconcilerOutbound::onCertificateResponseError(const std::optional<std::string>& phoneNum,
                                                        int32_t code, const std::string& message) {
    try {
        receiver()->onCertificateResponseError(phoneNum, code, message);
    } catch (...) {
        handleCertificateResponse_SuccessOrFailure(false, std::nullopt, std::nullopt, phoneNum,
                                                   code, message);
        throw;
    }
    // With no id and no certificate, the waiters see a failure, which sendAMessageWithDestCert
    // turns into CertificateDoesNotExistException with this code and message.
    handleCertificateResponse_SuccessOrFailure(false, std::nullopt, std::nullopt, phoneNum, code,
                                               message);
}

void CertReconcilerOutbound::hasShutdown(ShutdownInfo& info) {
    size_t count;
    {
        qorvel::commons::qvLockGuard lk(Locker_CertRequestWaiterMap);
        count = gCertRequestWaiterMap.size();
    }
    if (count > 0)
        info.addNotShutdown("CertReconcilerOutbound has not shutdown: " + std::to_string(count) +
                            " threads remaining");
    gConn->hasShutdown(info);
}

void CertReconcilerOutbound::shutdownAsync() {
    try {
        // The entries are copied out because waking them needs the map lock free: a woken thread
        // takes it in leaveEntry to remove itself.
        std::vector<std::shared_ptr<Entry>> entries;
        {
            qorvel::commons::qvLockGuard lk(Locker_CertRequestWaiterMap);
            for (const auto& [number, entry] : gCertRequestWaiterMap)
                entries.push_back(entry);
        }
        for (const auto& entry : entries)
            entry->shutdownAsync();
    } catch (const std::exception& e) {
        gLog().e("Error shutting down; Continuing with shutdown anyway", e);
    }
    // Outside the try block, so the connection is shut down even if waking the entries failed.
    gConn->shutdownAsync();
}

size_t CertReconcilerOutbound::getWaitingEntryCount() {
    qorvel::commons::qvLockGuard lk(Locker_CertRequestWaiterMap);
    return gCertRequestWaiterMap.size();
}

int32_t CertReconcilerOutbound::getWaitingThreadCount(const std::string& phoneNum) {
    qorvel::commons::qvLockGuard lk(Locker_CertRequestWaiterMap);
    // Looked up with find, as operator[] would create an empty entry for a number that is merely
    // asked about.
    auto it = gCertRequestWaiterMap.find(phoneNum);
    return it == gCertRequestWaiterMap.end() ? 0 : ownersOf(*it->second);
}

}  // namespace norvane::client
