/*
 * Hands one server answer from the delivering thread to the asking thread. A flag beside the
 * stored id and record marks the arrival, so an answer in which both are absent still counts as
 * received.
 */
#include "commandline/fromtavik/VelmorClientCertRequestWaiter.h"

#include "client/CertReconcilerPassThrough.h"
#include "commandline/NVXLComn.h"

namespace norvane::commandline::fromtavik {

using qorvel::commons::qvUniqueLock;

VelmorClientCertRequestWaiter::VelmorClientCertRequestWaiter(
    std::string destPhoneNo, std::shared_ptr<qorvel::commons::qvClock> clock)
    : gDestPhoneNo(std::move(destPhoneNo)), clock_(std::move(clock)) {}

void VelmorClientCertRequestWaiter::onResponseFromServer(
    const std::optional<crng::SubCertId>& id, const std::optional<std::vector<uint8_t>>& record,
    const std::string& phoneNo) {
    qvUniqueLock lock(lock_);
    if (gHaveReceivedCallback) {
        NVXLComn::deb("Warning: Received duplicate cert response from server for phone no " +
                      phoneNo + " with data " + (id ? id->toString() : std::string("null")));
        return;
    }
    gReceivedSubCertIDFromCert = id;
    gReceivedCert = record;
    gHaveReceivedCallback = true;
    answered_.notify_all();
}

std::shared_ptr<crng::Crng25519::Key> VelmorClientCertRequestWaiter::waitForResponse(
    utils::ByRefObject& out) {
    qvUniqueLock lock(lock_);
    // An answer that came before the call is used without waiting, and the predicate keeps a
    // spurious wake-up from ending the wait early.
    if (!gHaveReceivedCallback)
        clock_->waitFor(answered_, lock.native(), SERVERMAXRESPONSEINMS,
                        [this]() QV_NO_THREAD_SAFETY_ANALYSIS { return gHaveReceivedCallback; });
    // A timeout leaves the waiter usable: an answer arriving later is still stored, and the next
    // call returns it at once.
    if (!gHaveReceivedCallback) {
        out.value = nullptr;
        return nullptr;
    }
    out.value = gReceivedSubCertIDFromCert
                    ? std::make_shared<crng::SubCertId>(*gReceivedSubCertIDFromCert)
                    : nullptr;
    // The id has already been handed out, so a caller can receive an id together with a null key.
    if (!gReceivedCert)
        return nullptr;
    return client::certifiedKey(*gReceivedCert);
}

}  // namespace norvane::commandline::fromtavik
