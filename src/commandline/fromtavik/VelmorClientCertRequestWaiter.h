// One-shot waiter for the server's certificate answer for one phone number.
//
// Shared between the thread that asked for the certificate (waitForResponse) and the thread
// that delivers the answer (onResponseFromServer, usually the connection's socket thread); both
// operations run under the waiter's own lock. The first answer is kept; later ones only print a
// warning. The key returned by waitForResponse is owned by the caller.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"
#include "crng/Crng25519.h"
#include "crng/SubCertId.h"
#include "utils/ByRefObject.h"

namespace norvane::commandline::fromtavik {

class VelmorClientCertRequestWaiter {
public:
    // How long waitForResponse waits for the answer.
    static constexpr int64_t SERVERMAXRESPONSEINMS = 7000;

    explicit VelmorClientCertRequestWaiter(
        std::string destPhoneNo,
        std::shared_ptr<qorvel::commons::qvClock> clock = qorvel::commons::qvClock::system());

    // Records the first answer and wakes every waiter; a later one prints the duplicate warning
    // at Debug and changes nothing.
    void onResponseFromServer(const std::optional<crng::SubCertId>& id,
                              const std::optional<std::vector<uint8_t>>& record,
                              const std::string& phoneNo);

    // Waits at most SERVERMAXRESPONSEINMS for an answer. With an answer, out receives the id (a
    // shared crng::SubCertId, nullptr when the answer had none) and the result is the answer's
    // key when its certifier signature checks, else nullptr; without one, out and the result
    // are nullptr.
    [[nodiscard]] std::shared_ptr<crng::Crng25519::Key> waitForResponse(utils::ByRefObject& out);

    const std::string& getDestPhoneNo() const { return gDestPhoneNo; }

private:
    const std::string gDestPhoneNo;
    const std::shared_ptr<qorvel::commons::qvClock> clock_;
    qorvel::commons::qvMutex lock_;
    std::condition_variable answered_;
    std::optional<crng::SubCertId> gReceivedSubCertIDFromCert QV_GUARDED_BY(lock_);
    std::optional<std::vector<uint8_t>> gReceivedCert QV_GUARDED_BY(lock_);
    bool gHaveReceivedCallback QV_GUARDED_BY(lock_) = false;
};

}  // namespace norvane::commandline::fromtavik
