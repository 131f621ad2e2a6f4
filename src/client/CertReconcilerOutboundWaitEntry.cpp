/*
 * Lets threads block until the certificate answer for one number is there. Waiters sleep on
 * changed_ under lock_; onResponseFromServer() stores the answer and shutdownAsync() sets a flag,
 * and both wake all of them. Neither state is ever reset, so a wait begun afterwards returns at
 * once.
 */
#include "client/CertReconcilerOutboundWaitEntry.h"

#include <chrono>

#include "client/VelmorJClientComn.h"

namespace norvane::client {

const log2::LogBind& CertReconcilerOutboundWaitEntry::gLog() {
    return log2::boundLog<"CertReconcilerOutboundWaitEntry">();
}

CertReconcilerOutboundWaitEntry::CertReconcilerOutboundWaitEntry(std::string destPhoneNo,
                                                                 ReconcilerClock clock)
    : gDestPhoneNo(std::move(destPhoneNo)),
      clock_(clock ? std::move(clock) : qorvel::commons::qvClock::system()) {}

bool CertReconcilerOutboundWaitEntry::shouldSendRequest() {
    qorvel::commons::qvLockGuard lk(lock_);
    const int64_t now = clock_->steadyMillis();
    // Test and update happen under one lock, so of several threads asking at once just one gets
    // true.
    if (gLastCertRequestTime <= 0 || now - gLastCertRequestTime > SUPPRESSCERTREQUESTSFORPERIODMS) {
        gLastCertRequestTime = now;
        return true;
    }
    return false;
}

bool CertReconcilerOutboundWaitEntry::waitForResponse(
    utils::ByRefBoolean& success, ByRefSubCertId& id, ByRefByteArray& cert, utils::ByRefInt& code,
    utils::ByRefString& message, std::optional<std::chrono::steady_clock::time_point> asked) {
    const auto limit = std::chrono::milliseconds(
        VelmorJClientComn::MESSAGERECONCILER_SERVERMAXRESPONSEINMS.load());
    // Time already spent since asked counts against the limit: with a limit of 5 s and asked 2 s
    // ago, the wait lasts at most 3 s. This uses the real steady clock, not clock_.
    const auto deadline = asked.value_or(std::chrono::steady_clock::now()) + limit;
    qorvel::commons::qvUniqueLock lk(lock_);
    // The predicate covers spurious wakeups and an answer recorded before the wait began.
    changed_.wait_until(lk.native(), deadline, [this]() QV_REQUIRES(lock_) {
        return gHaveReceivedCallback || gHaveToShutdown;
    });
    // Tested first, so a recorded answer is returned even when shutdown was requested or the time
    // ran out.
    if (gHaveReceivedCallback) {
        success.value = gSuccessResponse;
        id.value = gReceivedSubCertIDFromCert;
        cert.value = gReceivedCert;
        code.value = gerrorcode;
        message.value = gerrormsg;
        return true;
    }
    // The holders are cleared so that the caller does not read values from an earlier use.
    success.value = false;
    id.value.reset();
    cert.value.reset();
    code.value = 0;
    message.value.reset();
    return false;
}

void CertReconcilerOutboundWaitEntry::onResponseFromServer(
    bool success, const std::optional<crng::SubCertId>& id,
    const std::optional<std::vector<uint8_t>>& cert, const std::string& phoneNum, int32_t code,
    const std::optional<std::string>& message) {
    qorvel::commons::qvLockGuard lk(lock_);
    if (gHaveReceivedCallback) {
        gLog().w("Warning: Received duplicate cert response from server for phone no " + phoneNum +
                 " with data " + (id ? id->toString() : std::string("null")) + ". Ignoring");
        return;
    }
    gSuccessResponse = success;
    gReceivedCert = cert;
    gReceivedSubCertIDFromCert = id;
    gerrorcode = code;
    gerrormsg = message;
    // Set after the answer's fields, all under the lock, so a waiter that sees it finds them
    // complete.
    gHaveReceivedCallback = true;
    changed_.notify_all();
}

void CertReconcilerOutboundWaitEntry::shutdownAsync() {
    qorvel::commons::qvLockGuard lk(lock_);
    gHaveToShutdown = true;
    changed_.notify_all();
}

}  // namespace norvane::client
