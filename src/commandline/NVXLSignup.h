#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/DataProvider.h"
#include "client/VelmorCallbacks.h"
#include "client/iConnection.h"
#include "commandline/ConfigBlockStack.h"
#include "commandline/SignupCodeProvider.h"

namespace norvane::commandline {

class VelmorClClient;

// The sign-up run: opens the identity file, asks the service to sign up an identity with the
// e-mail address, sender name and logo, confirms it with the e-mailed code and proves it with a
// test login. The connection keeps the identity in the file as the server confirms each step.
class NVXLSignup : public client::VelmorCallbacks {
public:
    using ConnectionMaker =
        std::function<std::shared_ptr<client::iConnection>(std::shared_ptr<client::DataProvider>)>;

    // Longest wait for each answer of the server.
    static constexpr int64_t SERVERMAXRESPONSEMS = 60000;
    // The largest logo file read: a sender's logo is a small image.
    static constexpr size_t kMaxLogoBytes = 4 * 1024 * 1024;

    // Resolves the identity file (creating its directory, mode 0700, only for the default
    // location) and opens it. NVXLParsingError or NVXLOperationException.
    NVXLSignup(VelmorClClient* parent, std::shared_ptr<ConfigBlockStack> stack);
    // The same over a connection of the maker's choosing (tests); waits of responseMs each.
    NVXLSignup(VelmorClClient* parent, std::shared_ptr<ConfigBlockStack> stack,
               ConnectionMaker maker, int64_t responseMs = SERVERMAXRESPONSEMS);

    // The whole sign-up; NVXLOperationException when it does not complete, the read failure
    // when the logo cannot be read.
    virtual void doSignup(const std::shared_ptr<SignupCodeProvider>& provider);
    // Confirms the code and makes the test login.
    virtual void doAuth(const std::string& code);
    virtual void doCleanup();

    void afterPacket() override;
    void onAuthFail(int32_t code, const std::string& message) override;
    void onAuthenticated() override;
    void onCertificateResponseError(const std::optional<std::string>& phoneNum, int32_t code,
                                    const std::string& message) override;
    void onCertificateRsponse(const crng::SubCertId& id, const std::vector<uint8_t>& cert,
                              const std::optional<std::string>& phoneNum) override;
    void onConnectError(std::exception_ptr cause) override;
    void onConnected() override;
    void onDelivery(const std::shared_ptr<client::PktDeliveryReport>& report) override;
    void onDeliveryReportAck(const std::shared_ptr<client::PktDeliveryReportAck>& ack) override;
    void onDisconnected(client::DisconnectionReasonType reason) override;
    void onMessage(const std::shared_ptr<client::PktMessage>& message) override;
    void onPresenceResponse(const crng::SubOnlyId& subscriber, const crng::SubCertId& id,
                            client::PresenceState state, const std::optional<std::string>& phoneNum,
                            const std::optional<std::string>& email, int32_t staleSeconds) override;
    void onSendMessageResp(const std::shared_ptr<client::PktSendMessageResp>& response) override;
    void onSignupComplete() override;
    void onSignupError(int32_t requestType, int32_t code, const std::string& message) override;
    void onSignupNeedPin() override;

    const std::string& getSignupFileName() const { return gSignupFileName; }

    // Whether the platform's confirmation answer, which carries the certificate made of info,
    // fits the client's frame limit.
    [[nodiscard]] static bool certificateFitsTheAnswer(client::CertInfo& info);

private:
    void doSignup_BlockTillAuth(const std::string& senderName, const std::vector<uint8_t>& logo,
                                const std::string& email, const std::string& language);

    VelmorClClient* gParent;  // kept, not consulted
    std::shared_ptr<ConfigBlockStack> gBlockStack;
    std::string gSignupFileName;
    std::shared_ptr<client::DataProvider> gDataProvider;
    std::shared_ptr<client::iConnection> gConnection;
    ConnectionMaker gMaker;
    int64_t gResponseMs;
};

}  // namespace norvane::commandline
