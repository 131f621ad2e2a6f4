/*
 * Runs a sign-up as a blocking sequence over one connection: request, code prompt, code
 * confirmation, test login, shutdown. The constructor settles the identity file and opens its
 * store; doSignup then makes the connection over that store, so the later steps need gConnection
 * to have been set by it. Each network step sends, blocks for up to gResponseMs and then reads the
 * connection's state, turning a timeout or a refusal into NVXLOperationException. The callbacks
 * print progress lines and take no part in deciding the outcome.
 */
#include "commandline/NVXLSignup.h"

#include <mutex>

#include "client/CertInfo.h"
#include "client/Connection.h"
#include "client/FrameCutter.h"
#include "client/PktSignupApiConfirmResp.h"
#include "client/SignupState.h"
#include "client/VelmorException.h"
#include "commandline/NVXLComn.h"
#include "commandline/NVXLOperationException.h"
#include "commandline/NVXLSignupFile.h"
#include "commons/qorvelComn_Files.h"
#include "commons/qvBString.h"
#include "crng/Crng25519.h"
#include "crng/CryptoNgin.h"

namespace norvane::commandline {

using K = EnConfigParamKey;
namespace qorvelComn = qorvel::commons::qorvelComn;

namespace {

// The provider is set once per process, however many sign-up objects are built. If setting it
// throws, call_once leaves the flag open and the next construction tries again.
void useFirstCryptoProvider() {
    static std::once_flag once;
    std::call_once(once, [] { crng::CryptoNgin::setCryptoProvider(std::nullopt); });
}

std::shared_ptr<client::iConnection> makeRealConnection(std::shared_ptr<client::DataProvider> dp) {
    return client::Connection::create(std::move(dp));
}

}  // namespace

NVXLSignup::NVXLSignup(VelmorClClient* parent, std::shared_ptr<ConfigBlockStack> stack)
    : NVXLSignup(parent, std::move(stack), makeRealConnection) {}

NVXLSignup::NVXLSignup(VelmorClClient* parent, std::shared_ptr<ConfigBlockStack> stack,
                       ConnectionMaker maker, int64_t responseMs)
    : gParent(parent),
      gBlockStack(std::move(stack)),
      gMaker(std::move(maker)),
      gResponseMs(responseMs) {
    // Comes before the store is opened and the connection is made, so both find the provider
    // already set.
    useFirstCryptoProvider();
    ByRefEnBlockType blockType;
    gSignupFileName = NVXLSignupFile::resolvePath(*gBlockStack, blockType);
    // Only the per-user default location gets its directory made, owner-only like the file.
    if (blockType.value == EnBlockType::Defaults) {
        const std::string dir = qorvelComn::getOnlyPathFromFilenameWithPath(gSignupFileName, true);
        bool made = false;
        try {
            // A path with no directory part counts as made, since there is nothing to create. A
            // false return and an exception end in the same message.
            made = dir.empty() || qorvelComn::createDirectoryIfRequired(dir, true);
        } catch (const std::exception&) {
            made = false;  // reported just below as the directory that could not be made
        }
        if (!made)
            throw NVXLOperationException("The directory '" + dir + "' cannot be created");
    }
    // Opened last, because in the default location the directory must exist by then.
    gDataProvider = NVXLSignupFile::open(gSignupFileName);
}

void NVXLSignup::doSignup(const std::shared_ptr<SignupCodeProvider>& provider) {
    // The whole exchange runs under the guard because the connection writes the identity through
    // gDataProvider, so a store failure can surface from any step and not just from opening the
    // file.
    NVXLSignupFile::guardStore([&] {
        gConnection = gMaker(gDataProvider);
        // Like the send run, the sign-up goes to the given host on port 4433.
        const std::string host = gBlockStack->getOnlyValueForKey(K::ServerAddress).value_or("");
        // With no host configured the connection keeps the destination it already has.
        if (!host.empty())
            gConnection->setDestAddr(host, 4433);

        const std::string nickname = gBlockStack->getOnlyValueForKey(K::Nickname).value_or("");
        const std::string logoFile = gBlockStack->getOnlyValueForKey(K::LogoFileName).value_or("");
        const std::string email = gBlockStack->getOnlyValueForKey(K::EmailAddress).value_or("");

        // Read before the sign-up request goes out, so a logo that cannot be loaded ends the run
        // with nothing asked of the server.
        const auto logo = qorvel::commons::qvBString::loadFile(logoFile, 4096, kMaxLogoBytes);
        std::vector<uint8_t> logoBytes;
        // Copies the content length, not the buffer's full size; a null buffer leaves the logo
        // empty.
        if (const auto& buffer = logo.getBuffer())
            logoBytes.assign(buffer->begin(), buffer->begin() + logo.getContentLength());

        // Only connection exceptions are rewrapped here. A timeout or refusal is already an
        // NVXLOperationException, which is not a VelmorException, and passes through with its own
        // message.
        try {
            doSignup_BlockTillAuth(nickname, logoBytes, email, "en-US");
        } catch (const client::VelmorException& e) {
            throw NVXLOperationException(
                std::string("Error initiating connection to server:") + e.what(),
                std::current_exception());
        }
        if (!provider)
            throw std::logic_error("No sign-up code provider");
        // Asked for only after the request was accepted, since the code is e-mailed in answer to
        // it. The response timeout does not cover the time the user takes.
        const std::string code = provider->getNorvaneSignupCode();
        doAuth(code);
    });
    NVXLComn::showMessage(EnMessageLevel::DetailedSummary, "Signup successful");
    NVXLComn::showMessage(EnMessageLevel::BriefSummary, "Signup successful");
}

// Measures a sample answer instead of estimating it, so the check follows the real packet
// encoding. With the limit of 1048576 bytes named in the refusal message, a sample of 1048320
// bytes still fits (1048320 + 256 = 1048576) and one of 1048321 does not.
bool NVXLSignup::certificateFitsTheAnswer(client::CertInfo& info) {
    // The confirmation answer carries the certifier's record of the information; its message
    // text (empty on success) and the widths of its numbers are covered by the reserve.
    constexpr size_t kReserve = 256;
    client::PktSignupApiConfirmResp answer;
    answer.responseCode.set(0);
    answer.subid.set(0);
    // Zero bytes stand in for the certificate: only its length matters to the measurement.
    answer.cert.set(
        std::vector<uint8_t>(crng::Crng25519::Key::certificateSize(info.toBytes().size())));
    return answer.toBytes().size() + kReserve <=
           static_cast<size_t>(client::FrameCutter::MAXVALIDOSTRELPACKETSIZE);
}

// Sends the request and returns once the server has accepted it, leaving the connection open for
// the code step. A logo can pass the 4 MiB read limit and still be refused here: one of 2 MiB
// loads, but its certificate cannot fit a 1 MiB answer.
void NVXLSignup::doSignup_BlockTillAuth(const std::string& senderName,
                                        const std::vector<uint8_t>& logo, const std::string& email,
                                        const std::string& language) {
    client::CertInfo info;
    info.nickname.set(senderName);
    info.logo.set(logo);
    // Refused before anything is sent: the platform would complete the identity and then send
    // a certificate that this client cannot take in.
    if (!certificateFitsTheAnswer(info))
        throw NVXLOperationException(
            "The logo is too large: the certificate that carries it would not fit the server's "
            "answer, which is limited to 1 MiB (1048576 bytes)");
    gConnection->signupApi(email, language, &info);
    // Going idle means only that the exchange has ended, with acceptance or refusal, so the result
    // still has to be read from signupOK afterwards.
    if (!gConnection->waitUntilIdle(gResponseMs)) {
        NVXLComn::showMessage(EnMessageLevel::Debug,
                              "Timed out waiting for a response after signupApi");
        throw NVXLOperationException("Timed out waiting for a response");
    }
    if (!gConnection->signupOK()) {
        NVXLComn::showMessage(EnMessageLevel::Debug, "Signup failed");
        throw NVXLOperationException("Signup failed");
    }
}

// Needs the connection made by doSignup and an accepted request. The new identity is used for a
// real login before success is reported, and the shutdown is started here only when both steps
// pass; after an exception it is left to doCleanup.
void NVXLSignup::doAuth(const std::string& code) {
    try {
        gConnection->signupApiAuthCode(code);
        if (!gConnection->waitUntilIdle(gResponseMs)) {
            NVXLComn::showMessage(
                EnMessageLevel::Debug,
                "Timed out waiting for a response to the auth (after signupApiAuthCode)");
            throw NVXLOperationException("Timed out waiting for auth response");
        }
        // Only a completed identity counts: a refused code leaves the earlier step's good answer
        // in place, which would pass the plain check.
        if (!gConnection->signupOK() ||
            gConnection->signupState() != client::SignupState::COMPLETED) {
            NVXLComn::showMessage(EnMessageLevel::Debug, "Auth code failed");
            throw NVXLOperationException("Authorization code failed.");
        }
        // A missing subid is printed as "null" and does not fail the run.
        const auto subid = gConnection->getSubid();
        NVXLComn::showMessage(
            EnMessageLevel::Info,
            "====>" + (subid ? subid->toString() : std::string("null")) + "<==========");
        gConnection->login();
        // The wait ends on success or on idleness. Idle without authentication is a refused login,
        // which the isAuthenticated test below tells apart from a timeout.
        if (!gConnection->waitUntilAuthenticatedOrIdle(gResponseMs)) {
            NVXLComn::showMessage(EnMessageLevel::Debug,
                                  "Timed out waiting for a response after login");
            throw NVXLOperationException("Test login timed out.");
        }
        if (!gConnection->isAuthenticated()) {
            NVXLComn::showMessage(EnMessageLevel::Info, "Error logging in");
            throw NVXLOperationException("Error logging in during the test login.");
        }
        NVXLComn::showMessage(EnMessageLevel::Info, "Logged in successfully");
        gConnection->shutdownAsync();
    } catch (const client::VelmorException& e) {
        // Covers both the code step and the test login; the connection's exception is kept as the
        // cause.
        throw NVXLOperationException(
            std::string("Error initiating connection to server:") + e.what(),
            std::current_exception());
    }
}

// Does nothing before doSignup has made a connection. After a successful run it calls
// shutdownAsync a second time, as doAuth has already done so.
void NVXLSignup::doCleanup() {
    if (gConnection)
        gConnection->shutdownAsync();
}

// Not registered with the connection: these lines appear only for a caller that registers it.
void NVXLSignup::afterPacket() {
    NVXLComn::showMessage(EnMessageLevel::Debug, "afterPacket called");
}

// Reports only: doAuth turns the failed login into an exception through isAuthenticated.
void NVXLSignup::onAuthFail(int32_t code, const std::string& message) {
    NVXLComn::showMessage(EnMessageLevel::Info,
                          "Auth Fail on authenticating with Norvane Server:Error code " +
                              std::to_string(code) + ":" + message);
}

void NVXLSignup::onAuthenticated() {
    NVXLComn::showMessage(EnMessageLevel::Info, "Authenticated.");
}

void NVXLSignup::onCertificateResponseError(const std::optional<std::string>&, int32_t code,
                                            const std::string& message) {
    NVXLComn::showMessage(
        EnMessageLevel::Info,
        "Certificate error with Norvane Server:Error code " + std::to_string(code) + ":" + message);
}

// Neither the certificate nor its id is kept or printed here.
void NVXLSignup::onCertificateRsponse(const crng::SubCertId&, const std::vector<uint8_t>&,
                                      const std::optional<std::string>&) {
    NVXLComn::showMessage(EnMessageLevel::Debug, "Received certificate from Norvane Server");
}

// The exception is not inspected, so the line carries no reason for the failure.
void NVXLSignup::onConnectError(std::exception_ptr) {
    NVXLComn::showMessage(EnMessageLevel::Info, "Connect error when connecting to Norvane Server");
}

void NVXLSignup::onConnected() {
    NVXLComn::showMessage(EnMessageLevel::Info, "Connected to Norvane Server; authenticating...");
}

void NVXLSignup::onDelivery(const std::shared_ptr<client::PktDeliveryReport>&) {
    NVXLComn::showMessage(EnMessageLevel::Debug, "onDelivery of packet from server");
}

void NVXLSignup::onDeliveryReportAck(const std::shared_ptr<client::PktDeliveryReportAck>&) {
    NVXLComn::showMessage(EnMessageLevel::Debug, "onDeliveryReportAck of packet from server");
}

void NVXLSignup::onDisconnected(client::DisconnectionReasonType reason) {
    NVXLComn::showMessage(EnMessageLevel::Info, "Disconnected from Norvane Server:" +
                                                    std::string(client::getDisplayName(reason)));
}

void NVXLSignup::onMessage(const std::shared_ptr<client::PktMessage>&) {
    NVXLComn::showMessage(EnMessageLevel::Debug, "Received message from Norvane Server");
}

void NVXLSignup::onPresenceResponse(const crng::SubOnlyId&, const crng::SubCertId&,
                                    client::PresenceState, const std::optional<std::string>&,
                                    const std::optional<std::string>&, int32_t) {
    NVXLComn::showMessage(EnMessageLevel::Debug, "onPresenceResponse");
}

void NVXLSignup::onSendMessageResp(const std::shared_ptr<client::PktSendMessageResp>&) {
    NVXLComn::showMessage(EnMessageLevel::Debug, "onSendMessageResp");
}

// A progress line: doAuth judges completion by signupState, not by this call.
void NVXLSignup::onSignupComplete() {
    NVXLComn::showMessage(EnMessageLevel::Info, "Norvane server confirmed signup complete");
}

// For requestType 3, code 7 and message "bad" the line ends with "Tag:3, error code 7(bad)".
void NVXLSignup::onSignupError(int32_t requestType, int32_t code, const std::string& message) {
    NVXLComn::showMessage(EnMessageLevel::Info,
                          "Server rejected the signup request. Tag:" + std::to_string(requestType) +
                              ", error code " + std::to_string(code) + "(" + message + ")");
}

// Does not prompt: doSignup asks for the code itself once the request step has returned.
void NVXLSignup::onSignupNeedPin() {
    NVXLComn::showMessage(EnMessageLevel::Info, "Norvane server requested pin");
}

}  // namespace norvane::commandline
