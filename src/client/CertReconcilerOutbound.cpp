#include "client/CertReconcilerOutbound.h"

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
    inner.msgCategory.set(static_cast<int64_t>(static_cast<uint32_t>(category)));
    MsgEnvelope bodyEnvelope;
    bodyEnvelope.body.set(body);
    return std::make_shared<PktMessage>(myKey, destKey, messageId, &inner, &bodyEnvelope);
}

void CertReconcilerOutbound::sendAMessageWithWaitForDestCert(
    const std::optional<std::string>& phoneNumIn, const std::optional<std::string>& messageIn,
    int64_t messageId, int32_t category, int32_t maxAge) {
    const std::string phoneNum = VelmorJClientComn::ss(phoneNumIn);
    const std::string text = VelmorJClientComn::ss(messageIn);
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
        const Trilian& result = getCertFromServerWithWait(phoneNum, destKey, code, message);
        if (result == Trilian::Other)
            throw VelmorException("No response from server or connection shutdown");
        if (result == Trilian::False)
            throw CertificateDoesNotExistException(
                "Server does not have a certificate for this number; error code" +
                std::to_string(code.value) + " - " + message.toString());
        if (!destKey.value)
            throw CertificateDoesNotExistException("Phone number " + phoneNum + " has no cert");

        std::shared_ptr<PktMessage> packet =
            buildMessagePacket(myKey, destKey.value, messageId, text, category,
                               clock_ ? *clock_ : *qorvel::commons::qvClock::system());
        const int64_t requestId = gConn->sendMessage(*packet, maxAge);
        gLog().d("requestid returned by velmor client's sendMessage is " +
                 std::to_string(requestId));
    } catch (const VelmorException&) {
        throw;
    } catch (const std::exception& e) {
        gLog().e("Error while sending message to " + phoneNum, e);
        throw VelmorException(std::current_exception());
    }
}

const Trilian& CertReconcilerOutbound::getCertFromServerWithWait(const std::string& phoneNum,
                                                                 ByRefCrng25519Key& key,
                                                                 utils::ByRefInt& code,
                                                                 utils::ByRefString& message) {
    std::shared_ptr<Entry> entry;
    {
        qorvel::commons::qvLockGuard lk(Locker_CertRequestWaiterMap);
        auto& slot = gCertRequestWaiterMap[phoneNum];
        if (!slot)
            slot = std::make_shared<Entry>(phoneNum, clock_);
        entry = slot;
        ++entry->gNoOfOwnerThreads;
    }

    // This thread leaves the entry; the last one out removes it.
    auto leave = [&] {
        qorvel::commons::qvLockGuard lk(Locker_CertRequestWaiterMap);
        const int32_t count = --entry->gNoOfOwnerThreads;
        if (count < 0)
            gLog().e("Entry.gNoOfOwnerThreads was " + std::to_string(count));
        if (count < 1) {
            auto it = gCertRequestWaiterMap.find(phoneNum);
            if (it != gCertRequestWaiterMap.end() && it->second == entry)
                gCertRequestWaiterMap.erase(it);
        }
    };

    utils::ByRefBoolean success;
    ByRefSubCertId id;
    ByRefByteArray cert;
    bool answered = false;
    try {
        requestServerForCertIfRequired(phoneNum, *entry);
        answered = entry->waitForResponse(success, id, cert, code, message);
    } catch (...) {
        leave();  // the request could not go out
        throw;
    }
    leave();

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

void CertReconcilerOutbound::requestServerForCertIfRequired(const std::string& phoneNum,
                                                            Entry& entry) {
    if (entry.shouldSendRequest())
        gConn->fetchCertForPhone(phoneNum);
}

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

void CertReconcilerOutbound::onCertificateRsponse(const crng::SubCertId& id,
                                                  const std::vector<uint8_t>& cert,
                                                  const std::optional<std::string>& phoneNum) {
    handleCertificateResponse_SuccessOrFailure(true, id, cert, phoneNum, 0, std::nullopt);
    receiver()->onCertificateRsponse(id, cert, phoneNum);
}

void CertReconcilerOutbound::onCertificateResponseError(const std::optional<std::string>& phoneNum,
                                                        int32_t code, const std::string& message) {
    handleCertificateResponse_SuccessOrFailure(false, std::nullopt, std::nullopt, phoneNum, code,
                                               message);
    receiver()->onCertificateResponseError(phoneNum, code, message);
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
    gConn->shutdownAsync();
}

size_t CertReconcilerOutbound::getWaitingEntryCount() {
    qorvel::commons::qvLockGuard lk(Locker_CertRequestWaiterMap);
    return gCertRequestWaiterMap.size();
}

int32_t CertReconcilerOutbound::getWaitingThreadCount(const std::string& phoneNum) {
    qorvel::commons::qvLockGuard lk(Locker_CertRequestWaiterMap);
    auto it = gCertRequestWaiterMap.find(phoneNum);
    return it == gCertRequestWaiterMap.end() ? 0 : it->second->gNoOfOwnerThreads;
}

}  // namespace norvane::client
