/*
 * Keeps the messages waiting for one number's certificate, along with the answer and the two times
 * that steer the entry. Adding a message or receiving an answer renews the last-used time that
 * isExpired() measures from, while the request time serves to suppress repeated requests. The
 * first answer is final, and the reconciler's thread reads it through the getters.
 */
#include "client/CertReconcilerOutboundAsyncWaitEntry.h"

#include "client/VelmorJClientComn.h"

namespace norvane::client {

const log2::LogBind& CertReconcilerOutboundAsyncWaitEntry::gLog() {
    return log2::boundLog<"CertReconcilerOutboundAsyncWaitEntry">();
}

// The clock must not be empty, as it is read at once. clock_ is declared before gLastUsedAt and so
// is initialized first.
CertReconcilerOutboundAsyncWaitEntry::CertReconcilerOutboundAsyncWaitEntry(std::string destPhoneNo,
                                                                           ReconcilerClock clock)
    : gDestPhoneNo(std::move(destPhoneNo)),
      clock_(std::move(clock)),
      gLastUsedAt(clock_->steadyMillis()) {}

void CertReconcilerOutboundAsyncWaitEntry::addMessage(const std::string& phoneNum,
                                                      const std::string& text, int64_t id,
                                                      int32_t category, int32_t maxAge) {
    updateLastUsedAt();
    const std::string key = std::to_string(id);
    Message m{text, id, category, maxAge};
    // The index is taken before push_back, so it is the new message's position. Ids 7, 9, 7 give 7
    // index 0 and 9 index 1; the second 7 overwrites slot 0 and the size stays 2.
    auto [it, isNew] = gMessagesHM.try_emplace(key, gMessages.size());
    if (isNew) {
        gMessages.push_back(std::move(m));
    } else {
        gMessages[it->second] = std::move(m);
        gLog().w("Replaced waiting message " + key + " to phone no " + phoneNum +
                 " with another of the same message id. Probably a retry by the sender.");
    }
    if (gMessages.size() > 20)
        gLog().w("Entry holds " + std::to_string(gMessages.size()) + " messages for phone number " +
                 phoneNum);
}

bool CertReconcilerOutboundAsyncWaitEntry::shouldSendRequest_UpdateLastRequestedTime() {
    const int64_t now = clock_->steadyMillis();
    // Zero means not yet requested. After a request at 1000 ms, one at 31000 is still suppressed
    // and one at 31001 goes out.
    if (gLastCertRequestTime <= 0 || now - gLastCertRequestTime > SUPPRESSCERTREQUESTSFORPERIODMS) {
        gLastCertRequestTime = now;
        return true;
    }
    return false;
}

void CertReconcilerOutboundAsyncWaitEntry::onResponseFromServer(
    bool success, const std::optional<crng::SubCertId>& id,
    const std::optional<std::vector<uint8_t>>& cert, const std::string& phoneNum, int32_t code,
    const std::optional<std::string>& message) {
    updateLastUsedAt();
    // The duplicate has still renewed the last-used time above.
    if (gHaveReceivedCallback) {
        gLog().w("Warning: Received duplicate cert response from server for phone no " + phoneNum +
                 " with data " + (id ? id->toString() : std::string("null")) + ". Ignoring");
        return;
    }
    gSuccessResponse = success;
    gReceivedSubCertIDFromCert = id;
    gReceivedCert = cert;
    gerrorcode = code;
    gerrormsg = message;
    gHaveReceivedCallback = true;
}

bool CertReconcilerOutboundAsyncWaitEntry::isExpired() const {
    return clock_->steadyMillis() - gLastUsedAt >
           VelmorJClientComn::CertReconcilerOutboundAsync_DeleteEntryUnusedBeyondMS.load();
}

}  // namespace norvane::client
