/*
 * Connects to the server, authenticates, sends one text to a list of phone numbers and reports the
 * progress on the console. The constructor returns only once authentication succeeded, so
 * sendMessage can follow directly, and ShutdownWhenPossible with waitUntilDown ends the sender.
 * Outgoing calls enter the connection chain through gConnection, and events come back through the
 * same chain into a shared Events object, whose state changes wake the waiting calls. Two locks
 * divide the shared data: Locker_State covers the login state, heldLock the console lines kept
 * back so that the output follows the order of the destinations.
 */
#include "commandline/NVXLMessageSender.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <stdexcept>

#include "client/CertReconcilerInbound.h"
#include "client/CertReconcilerOutbound.h"
#include "client/Connection.h"
#include "client/PktDeliveryReport.h"
#include "client/PktDeliveryReportAck.h"
#include "client/PktSendMessageResp.h"
#include "client/ShutdownInfo.h"
#include "client/VelmorException.h"
#include "commandline/NVXLComn.h"
#include "commandline/NVXLOperationException.h"
#include "commandline/NVXLParsingError.h"
#include "commandline/NVXLSignupFile.h"
#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"
#include "crng/CryptoNgin.h"
#include "crng/SubCertId.h"

namespace norvane::commandline {

using K = EnConfigParamKey;
using L = EnMessageLevel;

// Static storage lets Events keep a bare pointer to one of these, and lets getState and
// waitForStateChange return a reference that stays valid after the lock is released.
const SenderState SenderState::Down{"Down"};
const SenderState SenderState::WaitingForAuth{"WaitingForAuth"};
const SenderState SenderState::Authenticated{"Authenticated"};
const SenderState SenderState::AuthFail{"AuthFail"};
const SenderState SenderState::Disconnected{"Disconnected"};

namespace {

// Several senders may be constructed in one process, even at the same time: call_once lets one of
// them set the provider while the others wait for it. If the call throws, the flag stays unset and
// the next sender tries again.
void useFirstCryptoProvider() {
    static std::once_flag once;
    std::call_once(once, [] { crng::CryptoNgin::setCryptoProvider(std::nullopt); });
}

std::string idText(const std::optional<crng::SubCertId>& id) {
    return id ? std::to_string(id->raw) : "null";
}

// The field is dereferenced only after isSet(), and an unset one reads "null", so that it cannot
// be mistaken for a real 0.
template <typename F>
std::string numberText(const F& field) {
    return field.isSet() ? std::to_string(*field.get()) : std::string("null");
}

// A signed decimal 64-bit number, with an optional sign; nothing else.
std::optional<int64_t> parseLong(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // std::from_chars accepts a leading minus but no plus, so the plus is stepped over here: "+17"
    // is parsed as 17.
    if (begin != end && *begin == '+')
        ++begin;
    if (begin == end || *begin == '+')
        return std::nullopt;
    int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // Both tests are needed: ec catches text that is no number or does not fit, such as
    // 9223372036854775808, while ptr != end catches trailing characters, as in "12a", where the
    // parse itself succeeds with 12.
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

}  // namespace

// The callbacks may run on the connection's threads while the sender's thread waits or prints, so
// the fields are atomic or guarded by a lock. No method here holds both locks at once, and lines
// are printed after heldLock is released; keep it so, or slow console output will block the
// callbacks.
struct NVXLMessageSender::Events : client::VelmorCallbacks {
    qorvel::commons::qvMutex Locker_State;
    // Notified by setState and waited on with Locker_State, by waitForStateChange for the login
    // result and by waitUntilDown for the down flag.
    std::condition_variable changed;
    // Never null. Callbacks replace it through setState; connectToServer alone moves it from Down
    // to WaitingForAuth.
    const SenderState* gState QV_GUARDED_BY(Locker_State) = &SenderState::Down;
    // Set by ShutdownWhenPossible and never cleared. Without it a disconnection does not count as
    // being down.
    std::atomic<bool> gHaveToShutdown{false};
    std::atomic<bool> gIsDown{false};

    // While a send waits for the certificates of all its destinations at once, the lines that
    // their answers show are held until the destination's turn: the console reads as when the
    // destinations were tried one after the other.
    qorvel::commons::qvMutex heldLock;
    std::map<std::string, std::vector<std::pair<L, std::string>>> held
        QV_GUARDED_BY(heldLock);  // by phone number

    // The presence of a key, not its content, is what turns holding on, hence the empty entry per
    // number. A number listed twice shares one entry, and leftovers of an earlier send are cleared
    // first.
    void holdCertificateLines(const std::vector<std::string>& numbers) {
        qorvel::commons::qvLockGuard lk(heldLock);
        held.clear();
        for (const auto& n : numbers)
            held.try_emplace(n);
    }
    // Shows what was held for the number; later lines for it show at once.
    void releaseCertificateLines(const std::string& number) {
        std::vector<std::pair<L, std::string>> lines;
        {
            qorvel::commons::qvLockGuard lk(heldLock);
            auto it = held.find(number);
            if (it == held.end())
                return;
            // Taking the entry out ends the holding for this number. For a destination listed
            // twice, the second call finds nothing and returns, so its lines are not shown again.
            lines = std::move(it->second);
            held.erase(it);
        }
        for (const auto& [level, line] : lines)
            NVXLComn::showMessage(level, line);
    }
    // While the session ends in order, its disconnection line waits for the outcomes.
    bool endingSession QV_GUARDED_BY(heldLock) = false;
    std::vector<std::string> endLines QV_GUARDED_BY(heldLock);
    // Turning the hold on only sets the flag; turning it off also prints what was collected. With
    // nothing collected it prints nothing, so the call is also right for a run that never ended
    // its session.
    void holdEndLines(bool hold) {
        std::vector<std::string> lines;
        {
            qorvel::commons::qvLockGuard lk(heldLock);
            endingSession = hold;
            if (!hold)
                lines.swap(endLines);
        }
        for (const auto& line : lines)
            NVXLComn::showMessage(L::Info, line);
    }
    // Discards without printing. This matters when a send is left by an exception: the
    // destinations not reached lose their lines, and later answers for them are no longer held.
    void dropHeldCertificateLines() {
        qorvel::commons::qvLockGuard lk(heldLock);
        held.clear();
    }
    void showCertificateLine(const std::optional<std::string>& number, L level, std::string line) {
        {
            qorvel::commons::qvLockGuard lk(heldLock);
            // An answer without a number, or for a number that is not being held, falls through
            // and prints at once. The level is stored with the line because showMessage applies
            // the threshold only when the line is printed.
            if (auto it = number ? held.find(*number) : held.end(); it != held.end()) {
                it->second.emplace_back(level, std::move(line));
                return;
            }
        }
        NVXLComn::showMessage(level, line);
    }

    // The pointer changes under the lock, so a waiter cannot miss the change between testing its
    // condition and going to sleep. Notifying after the unlock spares the woken thread from
    // running straight into a held lock.
    void setState(const SenderState& s) {
        {
            qorvel::commons::qvLockGuard lk(Locker_State);
            gState = &s;
        }
        changed.notify_all();
    }

    void afterPacket() override {}
    void onAuthFail(int32_t code, const std::string& message) override {
        NVXLComn::showMessage(L::Info,
                              "Auth Fail on authenticating with Norvane Server:Error code " +
                                  std::to_string(code) + ":" + message);
        // Set after printing, so the server's reason is on the console before the waiting
        // constructor wakes and throws.
        setState(SenderState::AuthFail);
    }
    void onAuthenticated() override {
        NVXLComn::showMessage(L::Info, "Authenticated.");
        setState(SenderState::Authenticated);
    }
    void onCertificateResponseError(const std::optional<std::string>& phoneNum, int32_t code,
                                    const std::string& message) override {
        showCertificateLine(phoneNum, L::Info,
                            "Certificate error with Norvane Server:Error code " +
                                std::to_string(code) + ":" + message);
    }
    void onCertificateRsponse(const crng::SubCertId&, const std::vector<uint8_t>&,
                              const std::optional<std::string>& phoneNum) override {
        showCertificateLine(phoneNum, L::Debug, "Received certificate from Norvane Server");
    }
    // Leaves the state alone: during login it stays WaitingForAuth, so a later connection can
    // still succeed within the wait. If nothing else arrives, the wait ends as a timeout.
    void onConnectError(std::exception_ptr) override {
        NVXLComn::showMessage(L::Info, "Connect error when connecting to Norvane Server");
    }
    void onConnected() override {
        NVXLComn::showMessage(L::Info, "Connected to Norvane Server; authenticating...");
    }
    void onDelivery(const std::shared_ptr<client::PktDeliveryReport>& r) override {
        if (!r)
            return;
        NVXLComn::showMessage(
            L::Debug, "onDelivery of packet from server, with FromId:" + idText(r->getFromId()) +
                          ", getToId:" + idText(r->getToId()) + ", getSigId:" +
                          idText(r->getSigId()) + ", getMsgId:" + std::to_string(r->getMsgId()) +
                          ", getDeliveryStatus:" + std::to_string(r->getDeliveryStatus()));
    }
    void onDeliveryReportAck(const std::shared_ptr<client::PktDeliveryReportAck>& a) override {
        if (!a)
            return;
        NVXLComn::showMessage(L::Debug,
                              "onDeliveryReportAck of packet from server, with fromSubCertId:" +
                                  numberText(a->fromSubCertId) + " toSubCertId:" +
                                  numberText(a->toSubCertId) + " msgSeq:" + numberText(a->msgSeq));
    }
    void onDisconnected(client::DisconnectionReasonType reason) override {
        std::string line =
            "Disconnected from Norvane Server:" + std::string(client::getDisplayName(reason));
        {
            // The session's end in order comes before the outcomes it settles; its line after.
            qorvel::commons::qvLockGuard lk(heldLock);
            if (endingSession) {
                endLines.push_back(std::move(line));
                // A moved-from string has unspecified content; clearing it makes the empty test
                // below a reliable sign that the line was held.
                line.clear();
            }
        }
        if (!line.empty())
            NVXLComn::showMessage(L::Info, line);
        // The disconnection that follows a requested shutdown marks the sender as down.
        if (gHaveToShutdown)
            gIsDown = true;
        // Comes after gIsDown is set, so a thread in waitUntilDown that is woken by this
        // notification already sees the flag.
        setState(SenderState::Disconnected);
    }
    void onMessage(const std::shared_ptr<client::PktMessage>&) override {
        NVXLComn::showMessage(L::Debug, "Received message from Norvane Server");
    }
    void onPresenceResponse(const crng::SubOnlyId&, const crng::SubCertId&, client::PresenceState,
                            const std::optional<std::string>&, const std::optional<std::string>&,
                            int32_t) override {
        NVXLComn::showMessage(L::Debug, "onPresenceResponse");
    }
    // For display only: the outcome that sendMessagesToAllRecipients prints does not depend on the
    // response code received here.
    void onSendMessageResp(const std::shared_ptr<client::PktSendMessageResp>& r) override {
        if (!r)
            return;
        const auto message = r->errorMessage.isSet() ? *r->errorMessage.get() : std::string("null");
        NVXLComn::showMessage(
            L::Debug, "onSendMessageResp with responseCode:" + numberText(r->responseCode) +
                          ", errorMessage:'" + message + "'" + ", requestId:" +
                          numberText(r->requestId) + ", messageId:" + numberText(r->messageId) +
                          ", subCertId:" + numberText(r->subCertId));
    }
    void onSignupComplete() override {
        NVXLComn::showMessage(L::Info, "Norvane server confirmed signup complete");
    }
    void onSignupError(int32_t, int32_t, const std::string&) override {
        NVXLComn::showMessage(L::Info, "Server rejected the signup request.");
    }
    void onSignupNeedPin() override {
        NVXLComn::showMessage(L::Info, "Norvane server requested pin");
    }
};

NVXLMessageSender::NVXLMessageSender(VelmorClClient* parent,
                                     std::shared_ptr<ConfigBlockStack> stack)
    : gParent(parent), gBlockStack(std::move(stack)), gEvents(std::make_shared<Events>()) {
    useFirstCryptoProvider();
    ByRefEnBlockType blockType;
    gSignupFileName = NVXLSignupFile::resolvePath(*gBlockStack, blockType);
    gDataProvider = NVXLSignupFile::open(gSignupFileName);
    // When a constructor throws, its destructor does not run, so the shutdown has to be requested
    // here. gConnection is assigned last while the chain is built and is still null if building
    // failed.
    try {
        connectToServer();
    } catch (...) {
        // A sender that failed to come up leaves no connection behind trying to reconnect.
        if (gConnection)
            gConnection->shutdownAsync();
        throw;
    }
}

NVXLMessageSender::~NVXLMessageSender() {
    // The connection and the reconcilers refer to each other; a sender going away releases them.
    if (gRealConnection) {
        // The shutdown is requested before the links made in connectToServer are cut, each at the
        // object it was set on. Events is shared and lives on for as long as a holder remains.
        gRealConnection->shutdownAsync();
        gRealConnection->clearCallback();
    }
    if (gCertReconcilerInbound)
        gCertReconcilerInbound->clearCallback();
    if (gCertReconcilerOutbound)
        gCertReconcilerOutbound->clearCallback();
}

// Builds the chain from the inside out, since each part takes the previous one. Events then travel
// from the connection through the inbound and outbound reconcilers to gEvents, while calls made on
// gConnection start at the outbound end.
void NVXLMessageSender::connectToServer() {
    try {
        gRealConnection = client::Connection::create(gDataProvider);
        gCertReconcilerInbound =
            std::make_shared<client::CertReconcilerInbound>(gRealConnection, gDataProvider);
        gRealConnection->setCallback(gCertReconcilerInbound);
        gCertReconcilerOutbound =
            std::make_shared<client::CertReconcilerOutbound>(gCertReconcilerInbound, gDataProvider);
        gCertReconcilerInbound->setCallback(gCertReconcilerOutbound);
        gCertReconcilerOutbound->setCallback(gEvents);
        gConnection = gCertReconcilerOutbound;

        // Has to happen before login(). An absent or empty address leaves the connection's own
        // destination in place; a configured one replaces it, with the port fixed at 4433.
        gCustomDestAddress = gBlockStack->getOnlyValueForKey(K::ServerAddress);
        if (!gCustomDestAddress.value_or("").empty())
            gConnection->setDestAddr(*gCustomDestAddress, 4433);

        {
            // The state must be WaitingForAuth before login() starts, because the answer can
            // arrive on another thread before that call returns. Set afterwards, it would
            // overwrite Authenticated and the wait would run into its timeout.
            qorvel::commons::qvLockGuard lk(gEvents->Locker_State);
            if (gEvents->gState != &SenderState::Down)
                throw std::logic_error("Internal error - was not in state Down in connecttoserver");
            gEvents->gState = &SenderState::WaitingForAuth;
        }
        NVXLSignupFile::guardStore([&] { gConnection->login(); });
    } catch (const client::VelmorException&) {
        throw NVXLOperationException("Error initiating connection to server",
                                     std::current_exception());
    }

    // One result is taken and tested by all the checks below. It refers to a constant, so an event
    // arriving meanwhile cannot change it halfway. WaitingForAuth here means that the time ran out
    // without an answer.
    const SenderState& state = waitForStateChange();
    if (state == SenderState::WaitingForAuth)
        throw NVXLOperationException("Timeout connecting to server");
    if (state == SenderState::AuthFail)
        throw NVXLOperationException("Failed to authenticate with server");
    if (state == SenderState::Disconnected)
        throw NVXLOperationException("Connection disconnected during authentication.");
    if (!(state == SenderState::Authenticated))
        throw NVXLOperationException("Unknown error during authentication.");
    NVXLComn::showMessage(L::Info, "Connected and authenticated");
}

const SenderState& NVXLMessageSender::waitForStateChange() {
    qorvel::commons::qvUniqueLock lk(gEvents->Locker_State);
    // Runs inside the wait, with the state lock held.
    const auto answered = [&]() QV_REQUIRES(gEvents->Locker_State) {
        // Tests the state rather than the notification, so an answer that came before the wait
        // began counts as well.
        return gEvents->gState != &SenderState::WaitingForAuth;
    };
    qorvel::commons::qvClock::system()->waitFor(gEvents->changed, lk.native(), gLoginWaitMs.load(),
                                                answered);
    return *gEvents->gState;
}

const SenderState& NVXLMessageSender::getState() {
    qorvel::commons::qvLockGuard lk(gEvents->Locker_State);
    return *gEvents->gState;
}

// The new stack supplies the destinations, text, category and message id. The identity file and
// the server address were taken from the constructor's stack and are not read again.
void NVXLMessageSender::sendMessage(std::shared_ptr<ConfigBlockStack> stack) {
    gBlockStack = std::move(stack);
    sendMessagesToAllRecipients();
}

void NVXLMessageSender::sendMessagesToAllRecipients() {
    const auto destinations = gBlockStack->getValuesForKey(K::DestinationPhoneNo);
    if (!destinations)
        throw std::logic_error("Did not find recipient list");
    if (destinations->empty())
        throw std::logic_error("Recipient list is empty");
    // An absent text is sent as an empty one. Category and msgid are converted before any
    // certificate is asked for, so a bad value ends the run with nothing sent.
    const std::string content = gBlockStack->getOnlyValueForKey(K::MsgTextContent).value_or("");
    const int32_t category = NVXLComn::convertCategoryValueToInt(
        gBlockStack->getOnlyValueForKey(K::MsgCategory).value_or(""));

    const std::string idText = gBlockStack->getOnlyValueForKey(K::MsgID).value_or("");
    // Kept optional rather than using 0 for "not given", because 0 is a valid id: msgid "0" sends
    // with id 0, while an absent or empty one takes the next counter value.
    std::optional<int64_t> givenId;
    if (!idText.empty()) {
        givenId = parseLong(idText);
        if (!givenId)
            throw NVXLParsingError("Value of parameter msgid '" + idText + "' is not a number");
    }

    // Every certificate is asked for at once, and the counter steps while the answers travel;
    // the messages then go out in the destinations' order, each as soon as its answer is in.
    gEvents->holdCertificateLines(*destinations);
    // Ends the holding on every way out of this function, including an exception from the
    // certificate requests, the counter or the final check.
    struct DropHeld {
        Events& events;
        ~DropHeld() { events.dropHeldCertificateLines(); }
    } dropHeld{*gEvents};
    gDataProvider->expectCertAnswers(*destinations);
    std::vector<std::unique_ptr<client::PendingDestCert>> pending;
    if (gConnection->isAuthenticated())
        pending = gConnection->requestDestCerts(*destinations);
    // Gives each destination an entry, null when nothing was requested because the connection was
    // not authenticated. sendPacket accepts null and asks for that certificate itself if the
    // connection is authenticated by then.
    pending.resize(destinations->size());

    // One id serves all destinations of this send. A given id leaves the store's counter
    // untouched.
    int64_t id = 0;
    if (givenId) {
        id = *givenId;
    } else {
        // The store's counter steps in one transaction: runs at the same time never share an id.
        NVXLSignupFile::guardStore([&] { id = gDataProvider->counter(); });
    }

    // Each message is written as its answer comes; the outcomes print once it is known which
    // the server read: a message on a connection lost before that counts as failed.
    std::vector<qorvel::commons::FnResult> results;
    // Runs parallel to destinations and results. An entry without a value means that the message
    // was not handed over.
    std::vector<std::optional<int64_t>> sentTo(destinations->size());
    for (size_t i = 0; i < destinations->size(); ++i) {
        results.push_back(
            sendPacket((*destinations)[i], content, id, category, pending[i].get(), sentTo[i]));
        pending[i].reset();
    }
    const bool anyWritten =
        std::any_of(sentTo.begin(), sentTo.end(), [](const auto& to) { return to.has_value(); });
    // Declared before the hold is switched on, so the end lines print on each way out, after the
    // outcomes and also when the function throws because nothing was sent. Being declared later
    // than dropHeld, it is destroyed earlier.
    struct ShowEndLines {
        Events& events;
        ~ShowEndLines() { events.holdEndLines(false); }
    } showEndLines{*gEvents};
    if (gEndSessionAfterSend && anyWritten) {
        // The hold must be on before closeInOrder, since the disconnection can be reported while
        // that call is still waiting for the server.
        gEvents->holdEndLines(true);
        gRealConnection->closeInOrder(SERVERMAXCLOSEMS);
    }

    int successes = 0;
    const std::string idString = std::to_string(id);
    for (size_t i = 0; i < destinations->size(); ++i) {
        const std::string& destination = (*destinations)[i];
        // What the destination's certificate answer showed comes before its outcome.
        gEvents->releaseCertificateLines(destination);
        // The message id alone would not tell the destinations apart, as they share it, so the
        // certificate id is passed too. A result turned to failure here prints as an error and is
        // not counted in successes.
        if (results[i].gOk && sentTo[i] && gRealConnection->takeMessageLost(*sentTo[i], id)) {
            NVXLComn::showMessage(L::Debug,
                                  "The connection was lost before the server read the "
                                  "message to " +
                                      destination);
            results[i] = qorvel::commons::FnResult(false, std::string("Connection lost"));
        }
        if (results[i].gOk) {
            NVXLComn::showMessage(L::DetailedSummary, "Message sent to " + destination +
                                                          ", message id " + idString +
                                                          " with content '" + content + "'");
            NVXLComn::showMessage(L::BriefSummary, "Message sent. Message ID:" + idString);
            ++successes;
        } else {
            NVXLComn::showMessage(L::Error, "Error sending message to " + destination);
        }
    }
    // A partial success returns normally: with three destinations and one message sent, the two
    // failures show only as error lines. The exception is thrown only when none succeeded.
    if (successes == 0)
        throw NVXLOperationException("Error sending to all recipients");
}

// Reports standard exceptions as a failed result instead of passing them on, so one bad
// destination does not keep the following ones from being tried.
qorvel::commons::FnResult NVXLMessageSender::sendPacket(const std::string& destination,
                                                        const std::string& text, int64_t id,
                                                        int32_t category,
                                                        client::PendingDestCert* pending,
                                                        std::optional<int64_t>& sentTo) {
    NVXLComn::showMessage(L::Debug, "NVXLMessageSender.sendPacket called: destphoneno - '" +
                                        destination + "'" + ", msg - '" + text + "'" +
                                        ", messageid - '" + std::to_string(id) + "'");
    // Checked again for each destination, because the connection can drop between two messages of
    // the same run.
    if (!gConnection->isAuthenticated()) {
        return qorvel::commons::FnResult(
            false,
            std::string("NVXLMessageSender.SendPacket was called when not in authenticated mode"));
    }
    try {
        // Declared outside the if because it owns the object that pending then points to, which
        // must live until the send is finished.
        std::vector<std::unique_ptr<client::PendingDestCert>> asked;
        if (pending == nullptr) {
            asked = gConnection->requestDestCerts({destination});
            pending = asked.front().get();
        }
        gConnection->sendAMessageWithDestCert(*pending, text, id, category, -1);
        // Read only after the send returned. If it throws, sentTo keeps no value, and the caller
        // neither asks whether the message was lost nor counts it as written.
        sentTo = pending->sentTo();
        return qorvel::commons::FnResult(true, std::string());
    } catch (const client::PacketSendException& e) {
        // The specific type has to be caught before std::exception, which would otherwise take it.
        // Its text goes into the result; other failures get a fixed sentence, with the details
        // left to the internal-error report.
        NVXLComn::ierr(e);
        return qorvel::commons::FnResult(false, std::string("Error sending message:") + e.what());
    } catch (const std::exception& e) {
        NVXLComn::ierr(e);
        return qorvel::commons::FnResult(false, "Unknown error while sending message");
    }
}

// Asks the chain for its present condition, whereas getState returns what the last event left
// behind.
bool NVXLMessageSender::IsPhoneConnected() {
    return gConnection && gConnection->isAuthenticated();
}

void NVXLMessageSender::ShutdownWhenPossible() {
    // Raised before the shutdown is requested: the disconnection may be reported at once on
    // another thread, and onDisconnected marks the sender as down only if this flag is already
    // set. The call does not wait; waitUntilDown does.
    gEvents->gHaveToShutdown = true;
    if (gConnection)
        gConnection->shutdownAsync();
}

// Once true, it stays true. A connection lost without a requested shutdown does not count: the
// answer remains false until ShutdownWhenPossible has been called, after which the chain itself is
// asked.
bool NVXLMessageSender::IsDown() {
    if (gEvents->gIsDown)
        return true;
    // Also down once every part of the chain reports that it has stopped.
    if (gEvents->gHaveToShutdown && gConnection) {
        client::ShutdownInfo info;
        gConnection->hasShutdown(info);
        if (info.hasShutdown())
            gEvents->gIsDown = true;
    }
    return gEvents->gIsDown;
}

bool NVXLMessageSender::waitUntilDown(int64_t ms) {
    // Polled in 500 ms slices: IsDown() also asks the connection, whose end notifies nobody.
    constexpr int64_t kPollMs = 500;
    const std::shared_ptr<qorvel::commons::qvClock>& clock = qorvel::commons::qvClock::system();
    // A steady clock keeps the deadline right when the system time is changed during the wait.
    const int64_t deadline = clock->steadyMillis() + ms;
    // The deadline is tested first, so with ms of 0 the loop is skipped and the flag is returned
    // as it stands. IsDown() is called before the lock is taken, so Locker_State is not held while
    // the chain is asked.
    while (clock->steadyMillis() < deadline && !IsDown()) {
        qorvel::commons::qvUniqueLock lk(gEvents->Locker_State);
        // The last slice is cut to the deadline: with ms of 1200 and no change, the waits end at
        // about 500, 1000 and 1200. The condition reads just the flag, so a disconnection that
        // sets it ends a slice early.
        clock->waitUntil(gEvents->changed, lk.native(),
                         std::min(deadline, clock->steadyMillis() + kPollMs),
                         [&] { return gEvents->gIsDown.load(); });
    }
    return gEvents->gIsDown;
}

std::shared_ptr<client::VelmorCallbacks> NVXLMessageSender::eventReceiver() const {
    return gEvents;
}

}  // namespace norvane::commandline
