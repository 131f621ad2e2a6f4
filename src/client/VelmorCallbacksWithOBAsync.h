#pragma once

#include <cstdint>

#include "client/EnMsgSendResultType.h"
#include "client/VelmorCallbacks.h"

namespace norvane::client {

// The connection's events plus the outcome of messages queued in the asynchronous outbound
// reconciler.
class VelmorCallbacksWithOBAsync : public VelmorCallbacks {
 public:
  // A queued message could not be sent, for the reason given. Raised on the reconciler's thread.
  virtual void onSendMessageResultOfOBAsync(int64_t messageId, EnMsgSendResultType result) = 0;

  class Empty;
};

// Does nothing for every event.
class VelmorCallbacksWithOBAsync::Empty : public VelmorCallbacksWithOBAsync {
 public:
  void afterPacket() override {}
  void onAuthFail(int32_t, const std::string&) override {}
  void onAuthenticated() override {}
  void onCertificateResponseError(const std::optional<std::string>&, int32_t,
                                  const std::string&) override {}
  void onCertificateRsponse(const crng::SubCertId&, const std::vector<uint8_t>&,
                            const std::optional<std::string>&) override {}
  void onConnectError(std::exception_ptr) override {}
  void onConnected() override {}
  void onDelivery(const std::shared_ptr<PktDeliveryReport>&) override {}
  void onDeliveryReportAck(const std::shared_ptr<PktDeliveryReportAck>&) override {}
  void onDisconnected(DisconnectionReasonType) override {}
  void onMessage(const std::shared_ptr<PktMessage>&) override {}
  void onPresenceResponse(const crng::SubOnlyId&, const crng::SubCertId&, PresenceState,
                          const std::optional<std::string>&, const std::optional<std::string>&,
                          int32_t) override {}
  void onSendMessageResp(const std::shared_ptr<PktSendMessageResp>&) override {}
  void onSignupComplete() override {}
  void onSignupError(int32_t, int32_t, const std::string&) override {}
  void onSignupNeedPin() override {}
  void onSendMessageResultOfOBAsync(int64_t, EnMsgSendResultType) override {}
};

}  // namespace norvane::client
