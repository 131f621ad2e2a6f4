#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/ByRefByteArray.h"
#include "client/ByRefSubCertId.h"
#include "client/CertReconcilerPassThrough.h"
#include "commons/qvThreadSafety.h"
#include "crng/SubCertId.h"
#include "log2/Log.h"
#include "utils/ByRefBoolean.h"
#include "utils/ByRefInt.h"
#include "utils/ByRefString.h"

namespace norvane::client {

// The pending certificate request for one phone number, shared by every thread that waits for
// that number. All operations but the constructor run under the entry's own lock.
class CertReconcilerOutboundWaitEntry {
public:
    static const log2::LogBind& gLog();
    static constexpr int64_t SUPPRESSCERTREQUESTSFORPERIODMS = 30000;

    CertReconcilerOutboundWaitEntry(std::string destPhoneNo, ReconcilerClock clock);

    // True (and the request time set) when no request was made yet or the last one is more
    // than the suppression period old.
    bool shouldSendRequest();
    // Waits until an answer is recorded, shutdown is requested or the certificate answer time
    // has passed since asked (now when absent); fills the holders and returns whether an answer
    // is recorded.
    bool waitForResponse(utils::ByRefBoolean& success, ByRefSubCertId& id, ByRefByteArray& cert,
                         utils::ByRefInt& code, utils::ByRefString& message,
                         std::optional<std::chrono::steady_clock::time_point> asked = {});
    // Records the first answer and wakes all waiters; later ones are ignored.
    void onResponseFromServer(bool success, const std::optional<crng::SubCertId>& id,
                              const std::optional<std::vector<uint8_t>>& cert,
                              const std::string& phoneNum, int32_t code,
                              const std::optional<std::string>& message);
    void shutdownAsync();

    const std::string& getDestPhoneNo() const { return gDestPhoneNo; }

private:
    friend class CertReconcilerOutbound;
    // Threads waiting on this entry: the reconciler's map lock covers it, so it is reached only
    // through CertReconcilerOutbound::ownersOf.
    int32_t gNoOfOwnerThreads = 0;
    const std::string gDestPhoneNo;
    const ReconcilerClock clock_;
    qorvel::commons::qvMutex lock_;
    std::condition_variable changed_;
    int64_t gLastCertRequestTime QV_GUARDED_BY(lock_) = 0;
    bool gHaveReceivedCallback QV_GUARDED_BY(lock_) = false;
    bool gHaveToShutdown QV_GUARDED_BY(lock_) = false;
    bool gSuccessResponse QV_GUARDED_BY(lock_) = false;
    std::optional<crng::SubCertId> gReceivedSubCertIDFromCert QV_GUARDED_BY(lock_);
    std::optional<std::vector<uint8_t>> gReceivedCert QV_GUARDED_BY(lock_);
    int32_t gerrorcode QV_GUARDED_BY(lock_) = 0;
    std::optional<std::string> gerrormsg QV_GUARDED_BY(lock_);
};

}  // namespace norvane::client
