#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/CertReconcilerPassThrough.h"
#include "crng/SubCertId.h"
#include "log2/Log.h"

namespace norvane::client {

// One queued message; fixed at construction.
struct CertReconcilerOutboundAsyncMessage {
    std::string gMsg;
    int64_t gMessageID;
    int32_t gCategory;
    int32_t gMaxAge;
};

// The queue of one recipient phone number. No lock of its own: the reconciler's lock guards it.
class CertReconcilerOutboundAsyncWaitEntry {
public:
    using Message = CertReconcilerOutboundAsyncMessage;

    static const log2::LogBind& gLog();
    static constexpr int64_t SUPPRESSCERTREQUESTSFORPERIODMS = 30000;

    CertReconcilerOutboundAsyncWaitEntry(std::string destPhoneNo, ReconcilerClock clock);

    // Queues the message; one with the same id is replaced in its place.
    void addMessage(const std::string& phoneNum, const std::string& text, int64_t id,
                    int32_t category, int32_t maxAge);
    bool shouldSendRequest_UpdateLastRequestedTime();
    void onResponseFromServer(bool success, const std::optional<crng::SubCertId>& id,
                              const std::optional<std::vector<uint8_t>>& cert,
                              const std::string& phoneNum, int32_t code,
                              const std::optional<std::string>& message);
    // More than the unused-entry period has passed since the last message or answer.
    bool isExpired() const;

    const std::string& getDestPhoneNo() const { return gDestPhoneNo; }
    // The queued messages in the order they were first queued.
    const std::vector<Message>& getMessagesOL() const { return gMessages; }
    bool getHaveReceivedCallback() const { return gHaveReceivedCallback; }
    bool getSuccessResponse() const { return gSuccessResponse; }
    const std::optional<std::vector<uint8_t>>& getReceivedCert() const { return gReceivedCert; }
    int32_t getErrorCode() const { return gerrorcode; }
    const std::optional<std::string>& getErrorMsg() const { return gerrormsg; }

private:
    void updateLastUsedAt() { gLastUsedAt = clock_->steadyMillis(); }

    const std::string gDestPhoneNo;
    const ReconcilerClock clock_;
    std::vector<Message> gMessages;
    std::unordered_map<std::string, size_t> gMessagesHM;  // decimal id -> index in gMessages
    int64_t gLastCertRequestTime = 0;
    int64_t gLastUsedAt;
    bool gHaveReceivedCallback = false;
    bool gSuccessResponse = false;
    std::optional<crng::SubCertId> gReceivedSubCertIDFromCert;
    std::optional<std::vector<uint8_t>> gReceivedCert;
    int32_t gerrorcode = 0;
    std::optional<std::string> gerrormsg;
};

}  // namespace norvane::client
