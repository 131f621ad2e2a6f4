/*
 * Runs the client's session with the server as a state machine: one current handler receives each
 * decoded packet, and entering a state runs a hook that may send that state's request. Application
 * calls check and save the configuration, note the state wanted after the server's welcome, and
 * only then allow the socket to connect. The socket reports connects, losses and frames back,
 * which change the state and reach the application through its receiver. stateLock guards state
 * changes and the configuration, while certificate requests, written messages and the receiver
 * have locks of their own. Each new connection gets a number, by which requests and messages are
 * matched to the connection that carried them.
 */
#include "client/Connection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "client/CertInfo.h"
#include "client/DataProvider.h"
#include "client/ERR.h"
#include "client/PktDeliveryReport.h"
#include "client/PktGetCertPhoneReq.h"
#include "client/PktGetCertSubidReq.h"
#include "client/PktMessage.h"
#include "client/PktPresenceReq.h"
#include "client/PktSendMessageReq.h"
#include "client/ShutdownInfo.h"
#include "client/StateSystemException.h"
#include "commons/qvClock.h"
#include "crng/CryptoException.h"
#include "ostrel/DecodeException.h"
#include "ostrel/OstrelTool.h"

namespace norvane::client {

namespace {

// Waits are cut into days: a longer wait_for could overflow the clock's time point.
constexpr int64_t kMaxWaitSliceMs = int64_t{24} * 3600 * 1000;

// The clocks behind the public getters use 0 for "not yet"; callers see that as an empty optional.
std::optional<int64_t> stamp(int64_t v) {
    return v == 0 ? std::nullopt : std::optional<int64_t>(v);
}

std::string packetName(const VelmorPacket& p) {
    if (p.ostrelPrototype != nullptr && !p.ostrelPrototype->nodeName.empty())
        return p.ostrelPrototype->nodeName;
    return log2::Log::typeName(typeid(p));
}

}  // namespace

const log2::LogBind& Connection::Log() {
    return log2::boundLog<"Connection">();
}

std::shared_ptr<Connection> Connection::create(std::shared_ptr<DataProvider> dp,
                                               bool startSocketThread, SocketeerTimings timings,
                                               std::shared_ptr<qorvel::commons::qvClock> clock) {
    std::shared_ptr<Connection> c(new Connection(std::move(dp), timings, std::move(clock)));
    // The owner can only be set once a shared_ptr to the connection exists, so not in the
    // constructor, and it is set before the thread starts so that no event can come up without
    // one.
    c->gSocket->setOwner(c);
    if (startSocketThread)
        c->gSocket->startThread();
    return c;
}

Connection::~Connection() {
    // The socket thread may still hold the last reference; only ask it to stop.
    if (gSocket)
        gSocket->shutdownAsync();
}

void Connection::setCallback(std::shared_ptr<VelmorCallbacks> r) {
    qvLockGuard lk(cbLock);
    // Null selects cbEmpty, so callers of callbacks() can use the result without a null check.
    cb = r ? std::move(r) : cbEmpty;
}

void Connection::clearCallback() {
    setCallback(nullptr);
}

// Hands out a shared copy so that the event is delivered after cbLock is released. A receiver
// being replaced at that moment may therefore still get one more event, and it stays alive for it.
std::shared_ptr<VelmorCallbacks> Connection::callbacks() const {
    qvLockGuard lk(cbLock);
    return cb;
}

void Connection::setLocalBindAddress(std::optional<SocketAddress> address) {
    gSocket->setLocalBindAddress(std::move(address));
}

std::string Connection::getApiState() {
    qvLockGuard lk(apiStateLock);
    return apiState;
}
std::string Connection::getApiState2() {
    qvLockGuard lk(apiStateLock);
    return apiState2;
}
std::string Connection::getApiState3() {
    qvLockGuard lk(apiStateLock);
    return apiState3;
}
std::string Connection::getApiState4() {
    qvLockGuard lk(apiStateLock);
    return apiState4;
}
void Connection::setApiState(const std::string& s) {
    qvLockGuard lk(apiStateLock);
    apiState = s;
}
void Connection::setApiState3(const std::string& s) {
    qvLockGuard lk(apiStateLock);
    apiState3 = s;
}
void Connection::setApiState4(const std::string& s) {
    qvLockGuard lk(apiStateLock);
    apiState4 = s;
}
void Connection::setApiState2(const std::string& s) {
    qvLockGuard lk(apiStateLock);
    // statecnt1 counts every call, statecnt only changes of text. Starting from zero, setting "a",
    // "a", "b" gives "a 1/1", "a 1/2" and "b 2/3".
    ++statecnt1;
    if (!apiState2_last || *apiState2_last != s) {
        ++statecnt;
        apiState2_last = s;
    }
    apiState2 = s + " " + std::to_string(statecnt) + "/" + std::to_string(statecnt1);
}

std::string Connection::currentStateName() const {
    return handler.load()->handlerName;
}

// ---- transitions ----

void Connection::setHandlerDirect(Handler* h) {
    // The change and the wake-up happen under stateLock, so a waiter in waitFor cannot test the
    // old state and then miss the notification.
    qorvel::commons::qvRecursiveLock lk(stateLock);
    handler = h;
    stateChanged.notify_all();
}

namespace {
// Every state belongs to one connection, so the h->c.stateLock its hook requires is the
// stateLock the caller holds; the analysis cannot tell the two names apart.
void runEnterHook(Connection::Handler* h) QV_NO_THREAD_SAFETY_ANALYSIS {
    h->onStateEnter();
}
}  // namespace

// The new state is current before its enter hook sends its request, so that an answer
// dispatched on the socket thread finds it.
void Connection::enterState(Handler* h) {
    Handler* old = handler.load();
    // If the new state's enter hook throws, the old handler becomes current again, but its exit
    // hook has already run and its enter hook is not repeated.
    old->onStateExit();
    handler = h;
    try {
        runEnterHook(h);
    } catch (...) {
        handler = old;
        throw;
    }
}

// Notes the target in afterWelcome in every case, but enters it at once only when the connection
// is already idle. Otherwise the noted target is left for later.
void Connection::startState(Handler* h) {
    qorvel::commons::qvRecursiveLock lk(stateLock);
    afterWelcome = h;
    // The destructor wakes the waiters even when the enter hook throws. It is declared after the
    // lock and so runs before the unlock.
    struct Wake {
        std::condition_variable_any& cv;
        ~Wake() { cv.notify_all(); }
    } wake{stateChanged};
    if (handler.load() == IDLE.get())
        enterState(h);
}

void Connection::nextState(Handler* h) {
    qorvel::commons::qvRecursiveLock lk(stateLock);
    struct Wake {
        std::condition_variable_any& cv;
        ~Wake() { cv.notify_all(); }
    } wake{stateChanged};
    enterState(h);
}

// Enters the state and also makes it the one noted for after a welcome. nextState takes stateLock
// a second time, which the recursive lock allows.
void Connection::lastState(Handler* h) {
    qorvel::commons::qvRecursiveLock lk(stateLock);
    afterWelcome = h;
    nextState(h);
}

void Connection::throwStateSystemException(const std::string& m) {
    throw StateSystemException(m + "(Current state:" + currentStateName() + ")");
}

// Forgets what belonged to one connection. Clearing loadingSubid lets fetchCertForSubid ask again
// for ids whose answer was never received.
void Connection::resetConnection() {
    authResponseCode = -1;
    qvLockGuard lk(loadingSubidLock);
    loadingSubid.clear();
}

// ---- session operations ----

void Connection::login() {
    qorvel::commons::qvRecursiveLock lk(stateLock);
    // The check and the later state change run under the same stateLock, so the state cannot move
    // between them.
    Handler* cur = handler.load();
    if (cur != NOT_CONNECTING.get() && cur != IDLE.get())
        throwStateSystemException("Login called in invalid state");
    cfg.load();
    if (!cfg.type) {
        const std::string m = "Authentication type not set, DB problem or incomplete signup";
        Log().e("login", m);
        throw VelmorException(m);
    }
    if (*cfg.type != "app" && *cfg.type != "api") {
        const std::string m =
            "Unknown authentication type '" + *cfg.type + "', DB corrupt or internal error";
        Log().e("login", m);
        throw VelmorException(m);
    }
    // A sign-up that was never confirmed leaves no certificate id or key to log in with.
    if (!cfg.subcertid || !cfg.key || !cfg.key->isPrivate.load()) {
        const std::string m =
            "Identity not complete (no certificate id or key), DB problem or incomplete signup";
        Log().e("login", m);
        throw VelmorException(m);
    }
    // Only the call that flips loginStarted starts the state. Further calls that pass the checks
    // above return quietly instead of failing.
    bool expected = false;
    if (loginStarted.compare_exchange_strong(expected, true)) {
        Log().d("login", "type = " + *cfg.type);
        startState(*cfg.type == "app" ? WAITING_FOR_AUTH_APP_RESP.get()
                                      : WAITING_FOR_AUTH_API_RESP.get());
        // Comes after startState so that a connection made right away already finds the login
        // state noted.
        gSocket->setConnectable(true);
    }
}

// Notes the target before the socket may connect, and releases stateLock before calling the
// socket.
void Connection::startSignup(Handler* target) {
    {
        qorvel::commons::qvRecursiveLock lk(stateLock);
        afterWelcome = target;
        stateChanged.notify_all();
    }
    gSocket->setConnectable(true);
}

namespace {
ConnConfig::Bytes newSignupKey(const log2::LogBind& log) {
    try {
        return crng::Crng25519::Key::newEphemeral()->exportRawPrivate();
    } catch (const crng::CryptoException& e) {
        log.e("crypto", std::string("key gen => ") + e.what());
        // Callers see a std::runtime_error; the CryptoException remains reachable as its nested
        // exception.
        std::throw_with_nested(std::runtime_error(e.what()));
    }
}
}  // namespace

void Connection::signupApi(const std::string& email, const std::string& language, CertInfo* info) {
    // A null info becomes an empty array rather than no value, so save writes the entry instead of
    // deleting it.
    Bytes certInfo = info != nullptr ? info->toBytes() : Bytes{};
    // Generated before the lock and before any field changes: if it fails, the configuration stays
    // as it was.
    Bytes key = newSignupKey(Log());
    {
        qorvel::commons::qvRecursiveLock lk(stateLock);
        cfg.signup.certInfo = std::move(certInfo);
        cfg.signup.email = email;
        cfg.signup.language = language;
        cfg.signup.key = std::move(key);
        // The private key is stored before the socket is allowed to connect, so a restart during
        // the sign-up finds the key again.
        cfg.save();
    }
    startSignup(WAITING_FOR_SIGNUP_API_RESP.get());
}

void Connection::signupApp(const std::string& phoneNum, const std::string& language,
                           const std::optional<std::string>& rebrandId,
                           const std::optional<std::string>& applicationId) {
    Bytes key = newSignupKey(Log());
    {
        // These two values are kept in memory under fieldLock and are not part of the
        // configuration that is saved below.
        qvLockGuard lk(fieldLock);
        grebrandid = rebrandId;
        gapplicationid = applicationId;
    }
    {
        qorvel::commons::qvRecursiveLock lk(stateLock);
        cfg.signup.phoneNum = phoneNum;
        cfg.signup.language = language;
        cfg.signup.certInfo = Bytes{};
        cfg.signup.key = std::move(key);
        cfg.save();
    }
    startSignup(WAITING_FOR_SIGNUP_APP_RESP.get());
}

void Connection::submitAuthCode(const std::string& code, Handler* target) {
    {
        qorvel::commons::qvRecursiveLock lk(stateLock);
        cfg.load();
        // The code lives in memory only: entries() has no key for it, so the save below does not
        // store it.
        cfg.signup.authCode = code;
        afterWelcome = target;
        // On an idle connection the confirmation state is entered now. Otherwise the target waits
        // in afterWelcome, and only the waiters are woken.
        if (handler.load() == IDLE.get())
            nextState(target);
        else
            stateChanged.notify_all();
        cfg.save();
    }
    gSocket->setConnectable(true);
}

void Connection::signupApiAuthCode(const std::string& code) {
    submitAuthCode(code, WAITING_FOR_SIGNUP_API_CONFIRM_RESP.get());
}

void Connection::signupAppAuthCode(const std::string& code) {
    submitAuthCode(code, WAITING_FOR_SIGNUP_APP_CONFIRM_RESP.get());
}

// Judges the step the sign-up has reached: the request's answer after STARTED, the confirmation's
// answer after NEED_AUTHENTICATION. Codes below 32 count as accepted, so the 65535 loaded for a
// missing code gives false.
bool Connection::signupOK() {
    qorvel::commons::qvRecursiveLock lk(stateLock);
    switch (cfg.signupState) {
        case SignupState::STARTED:
            return cfg.signup.signupReqRespCode < 32;
        case SignupState::NEED_AUTHENTICATION:
            return cfg.signup.signupConfirmReqRespCode < 32;
        case SignupState::COMPLETED:
            return true;
        default:
            return false;
    }
}

SignupState Connection::signupState() {
    qorvel::commons::qvRecursiveLock lk(stateLock);
    return cfg.signupState;
}

std::optional<crng::SubCertId> Connection::getSubid() {
    qorvel::commons::qvRecursiveLock lk(stateLock);
    return cfg.subcertid;
}

std::shared_ptr<Connection::Key> Connection::getMyKey() {
    qorvel::commons::qvRecursiveLock lk(stateLock);
    return cfg.key;
}

std::optional<Connection::Bytes> Connection::getSignupCookie() {
    qorvel::commons::qvRecursiveLock lk(stateLock);
    return cfg.signup.cookie;
}

bool Connection::isAuthenticated() {
    return cIsAuthenticated.load();
}

void Connection::completeSignup(const crng::SubCertId& id, std::shared_ptr<Key> key) {
    Log().i("saveMyKey", "id = " + id.toString());
    // The certificate and every entry in one write: a run killed meanwhile leaves the sign-up
    // as it was, never an identity without its certificate.
    cfg.completeSignup(id, std::move(key));
}

// ---- certificates ----

namespace {
// Joins the requests, one per number, into a single buffer so that they go out in one socket send.
std::vector<uint8_t> certRequestFrames(const std::vector<std::string>& phoneNums) {
    std::vector<uint8_t> frames;
    for (const std::string& phoneNum : phoneNums) {
        PktGetCertPhoneReq req;
        req.phoneNum.set(phoneNum);
        const std::vector<uint8_t> frame = req.toBytes();
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    return frames;
}
}  // namespace

void Connection::fetchCertForPhone(const std::string& phoneNum) {
    Log().d("Connection", "sending");
    askForCerts({phoneNum});
}

void Connection::fetchCertsForPhones(const std::vector<std::string>& phoneNums) {
    if (!phoneNums.empty())
        askForCerts(phoneNums);
}

void Connection::askForCerts(const std::vector<std::string>& phoneNums) {
    std::vector<std::string> added;
    {
        // Noted before the send, because the answer may be read on the socket thread before send
        // returns.
        qvLockGuard lk(certLock);
        for (const std::string& phoneNum : phoneNums) {
            auto [it, isNew] = awaitedCerts.try_emplace(phoneNum);
            // askedOn counts connections, not requests: asking twice on connection 3 leaves it at
            // 1, and asking again on connection 4 makes it 2. isNew is tested as well, so a fresh
            // entry is counted whatever connection number it starts with.
            if (isNew || it->second.connection != connectionCount)
                ++it->second.askedOn;
            it->second.connection = connectionCount;
            if (isNew)
                added.push_back(phoneNum);
        }
    }
    try {
        gSocket->send(certRequestFrames(phoneNums));
    } catch (...) {
        // Not asked after all: an answer for them would be one nobody waits for.
        qvLockGuard lk(certLock);
        // Only the numbers added by this call are removed. Those already awaited stay, since an
        // earlier request may still be answered.
        for (const std::string& phoneNum : added)
            awaitedCerts.erase(phoneNum);
        throw;
    }
}

void Connection::askAgainForAwaitedCerts() {
    std::vector<std::string> again;
    {
        qvLockGuard lk(certLock);
        for (auto& [phoneNum, asked] : awaitedCerts) {
            // Numbers already asked for on this connection are skipped, so a repeated call sends
            // nothing twice. The attempt is counted before the send and still counts if the send
            // fails.
            if (asked.connection != connectionCount) {
                asked.connection = connectionCount;
                ++asked.askedOn;
                again.push_back(phoneNum);
            }
        }
    }
    if (again.empty())
        return;
    Log().i("Connection", "asking again for " + std::to_string(again.size()) + " certificates");
    try {
        gSocket->send(certRequestFrames(again));
    } catch (const std::exception& e) {
        // Lost again: the next authentication asks once more.
        Log().d("Connection", "asking again failed", e);
    }
}

// Returns true only for the first answer to an awaited number; a repeated or unrequested answer
// gets false. last is written only when the result is true, and tells whether nothing else is
// awaited.
bool Connection::takeAwaitedCert(const std::string& phoneNum, bool& last) {
    qvLockGuard lk(certLock);
    if (awaitedCerts.erase(phoneNum) == 0)
        return false;
    last = awaitedCerts.empty();
    return true;
}

void Connection::giveUpCertsAskedTooOften(DisconnectionReasonType reason) {
    std::vector<std::string> given;
    bool last;
    {
        qvLockGuard lk(certLock);
        for (auto it = awaitedCerts.begin(); it != awaitedCerts.end();) {
            // Both conditions are needed: the number was asked for on the connection that just
            // ended, and that was at least its kMaxCertAsks-th connection. A number not asked for
            // on this connection is kept for the next.
            if (it->second.connection == connectionCount && it->second.askedOn >= kMaxCertAsks) {
                given.push_back(it->first);
                it = awaitedCerts.erase(it);
            } else {
                ++it;
            }
        }
        last = awaitedCerts.empty();
    }
    if (given.empty())
        return;
    if (last)
        saveCertAnswers();  // what the answers before brought, before the last is reported
    const std::string why = "No certificate answer on " + std::to_string(kMaxCertAsks) +
                            " connections; the last ended: " + std::string(getDisplayName(reason));
    // Reported after certLock is released, so the receiver may ask for certificates again from
    // inside the callback.
    for (const std::string& phoneNum : given) {
        Log().w("cert", "giving up " + phoneNum + ": " + why);
        callbacks()->onCertificateResponseError(phoneNum, ERR::SERVER_ERROR.getCode(), why);
    }
}

void Connection::saveCertAnswers() {
    // Held through the whole save, so a second caller waits until a save under way has finished.
    // The inner certLock is held only for the swap, leaving other threads free to use the
    // certificate lists during the slow store call.
    qvLockGuard saving(certSaveLock);
    std::vector<DataProvider::CertAnswer> answers;
    {
        qvLockGuard lk(certLock);
        answers.swap(unsavedCerts);
    }
    // Signatures are checked here, outside certLock. Refused answers are dropped one by one, so a
    // bad record does not keep the others from being stored.
    std::erase_if(answers, [&](const DataProvider::CertAnswer& a) {
        if (certifiedRecord(a.cert))
            return false;
        Log().w("cert", "certificate answer for " + a.phoneNum.value_or("null") +
                            " is not signed by the certifier; not stored");
        return true;
    });
    if (answers.empty())
        return;
    try {
        // A std::exception from the store is logged and goes no further, so shutdownAsync can go
        // on to release the held object.
        dataProvider->certAnswersSave(answers);
    } catch (const std::exception& e) {
        Log().e("cert", "certificate answers not stored", e);
    }
}

void Connection::fetchCertForSubid(const crng::SubCertId& id) {
    Log().i("fetchCertForSubid", "id=" + std::to_string(id.raw));
    bool added;
    {
        qvLockGuard lk(loadingSubidLock);
        // insert reports false for an id already requested, which keeps requests for it to one per
        // connection until resetConnection clears the set.
        added = loadingSubid.insert(id.raw).second;
    }
    if (!added) {
        Log().i("fetchCertForSubid", "add -> false");
        return;
    }
    Log().i("fetchCertForSubid", " " + currentStateName());
    Log().i("fetchCertForSubid", "add -> true");
    PktGetCertSubidReq req;
    req.subid.set(id.raw);
    send(req);
}

std::shared_ptr<Connection::Key> Connection::certifiedRecord(const std::optional<Bytes>& rec) {
    if (!rec)
        return nullptr;
    try {
        // Parsing checks the certifier's signature.
        return std::make_shared<Key>(std::span<const uint8_t>(*rec));
    } catch (const std::exception&) {
        return nullptr;  // a record that fails its checks is no certificate; callers report it
    }
}

// Never waits for the server: a stored, certified record is returned at once, otherwise a request
// is sent and the caller gets null.
std::shared_ptr<Connection::Key> Connection::getCertForPhone(const std::string& phoneNum) {
    Log().i("getCertForPhone", "id=" + phoneNum);
    if (auto key = certifiedRecord(dataProvider->rawCertLoad(phoneNum)))
        return addPrivateKey(key);
    Log().i("getCertForPhone", " null -> fetching");
    fetchCertForPhone(phoneNum);
    return nullptr;
}

std::shared_ptr<Connection::Key> Connection::getCertForSubid(const crng::SubCertId& id) {
    Log().i("getCertForSubid", "id=" + std::to_string(id.raw));
    if (auto key = certifiedRecord(dataProvider->rawCertLoad(id))) {
        // A record filed under another id must not stand in for this one.
        if (key->getSubId() == id.raw)
            return addPrivateKey(key);
        Log().w("getCertForSubid", "stored certificate is for another id");
    }
    Log().i("getCertForSubid", " null -> fetching");
    fetchCertForSubid(id);
    return nullptr;
}

// Changes the object passed in rather than a copy. Null, and keys whose id is not this identity's,
// come back untouched.
std::shared_ptr<Connection::Key> Connection::addPrivateKey(std::shared_ptr<Key> key) {
    if (!key)
        return key;
    qorvel::commons::qvRecursiveLock lk(stateLock);
    if (!cfg.subcertid || key->getSubId() != cfg.subcertid->raw)
        return key;
    // The identity's own record carries the private part.
    if (cfg.key && cfg.key->isPrivate.load()) {
        Bytes priv = cfg.key->exportRawPrivate();
        key->loadPrivate(priv);
        // Overwrites the local copy of the private key before the buffer is released.
        std::fill(priv.begin(), priv.end(), 0);
    }
    return key;
}

void Connection::saveMyKey() {
    qorvel::commons::qvRecursiveLock lk(stateLock);
    Log().i("saveMyKey",
            "id = " + (cfg.subcertid ? cfg.subcertid->toString() : std::string("null")));
    if (!cfg.subcertid || !cfg.key) {
        Log().e("saveMyKey: no identity key");
        return;
    }
    try {
        // Only a CryptoException is logged and absorbed; an error from the store reaches the
        // caller.
        dataProvider->rawCertSave(*cfg.subcertid, cfg.key->exportCert(), std::nullopt);
    } catch (const crng::CryptoException& e) {
        Log().e("saveMyKey", e);
    }
}

// ---- sending ----

void Connection::send(VelmorPacket& p) {
    send(p, true);
}
void Connection::send(PktMessage& m) {
    send(m, true);
}

void Connection::send(VelmorPacket& p, bool log) {
    if (log)
        Log().d("Connection", "sending");
    gSocket->send(p.toBytes());
}

// For packets whose loss is acceptable: a PacketSendException becomes false, while other
// exceptions still pass through.
bool Connection::sendSafe(VelmorPacket& p) {
    try {
        send(p, true);
        return true;
    } catch (const PacketSendException& e) {
        Log().d("Error sending packet " + packetName(p) + ". Ignoring.", e);
        return false;
    }
}

void Connection::messageWritten(PktMessage& m) {
    const auto to = m.getToId();
    if (!to)
        return;
    uint64_t connection;
    {
        // certLock is released before messageLock is taken. The two are never nested here, so they
        // need no common order.
        qvLockGuard lk(certLock);
        connection = connectionCount;
    }
    qvLockGuard lk(messageLock);
    // At the bound, the first entry in the container's order makes room. takeMessageLost then no
    // longer finds that message and answers false for it.
    if (writtenMessages.size() >= kMaxWrittenMessages)
        writtenMessages.erase(writtenMessages.begin());
    writtenMessages[{to->raw, m.getMsgSeq()}] = WrittenMessage{connection, false};
}

// Answers once per message. If message 12 was written on connection 3 and connection 3 was lost,
// the first call returns true and removes the entry, and a second call returns false. An unknown
// message counts as not lost.
bool Connection::takeMessageLost(int64_t toId, int64_t msgId) {
    qvLockGuard lk(messageLock);
    const auto it = writtenMessages.find({toId, msgId});
    if (it == writtenMessages.end())
        return false;
    const bool lost = !it->second.read && lostConnections.contains(it->second.connection);
    writtenMessages.erase(it);
    return lost;
}

bool Connection::closeInOrder(int64_t boundMs) {
    const bool inOrder = gSocket->closeInOrder(boundMs);
    if (inOrder) {
        uint64_t last;
        {
            qvLockGuard lk(certLock);
            last = connectionCount;
        }
        qvLockGuard lk(messageLock);
        // An orderly close shows that the server read what was sent on this connection, so its
        // messages can no longer count as lost. Messages from earlier connections keep their mark.
        for (auto& [key, message] : writtenMessages)
            if (message.connection == last)
                message.read = true;
    }
    // Runs whether or not the orderly close succeeded within the bound.
    shutdownAsync();
    return inOrder;
}

int64_t Connection::sendMessage(PktMessage& m, int32_t maxAge) {
    // Noted before the write: the server's delivery report may be read before send returns.
    messageWritten(m);
    // A negative maxAge sends the bare message, without a request id, and returns -1. Zero wraps
    // it in a request with no age limit set, and a positive value adds the limit.
    if (maxAge < 0) {
        send(m);
        return -1;
    }
    const int64_t id = ++grequestIdGenerator;
    PktSendMessageReq req;
    req.requestId.set(id);
    req.message.set(m.toBytes());
    if (maxAge != 0)
        req.maxAge.set(maxAge);
    send(req);
    return id;
}

void Connection::sendDeliveryReport(PktMessage& m, int32_t status,
                                    const std::optional<Bytes>& info) {
    std::shared_ptr<PktDeliveryReport> report;
    try {
        auto key = getMyKey();
        // Thrown to share the catch below with failures while building the report: both are logged
        // and nothing is sent. The send itself is outside the try, so its errors reach the caller.
        if (!key)
            throw crng::CryptoException("need private key");
        report = std::make_shared<PktDeliveryReport>(*key, m, status, info);
    } catch (const crng::CryptoException& e) {
        Log().e("deliveryReport", "caught ", e);
        std::fprintf(stderr, "%s\n", log2::Log::getStackTraceString(&e).c_str());
        return;
    }
    send(*report);
}

void Connection::requestPresenceInformation(const crng::SubOnlyId& s, int32_t staleTime) {
    PktPresenceReq req;
    req.subonlyid.set(s.raw);
    req.staletime.set(staleTime);
    send(req);
}
void Connection::requestPresenceInformation(const crng::SubOnlyId& s) {
    requestPresenceInformation(s, 60);
}
void Connection::requestPresenceInformation(const crng::SubCertId& c, int32_t staleTime) {
    // Dropping the low 23 bits turns a certificate id into the id of its subscriber: 41943047 is 5
    // * 8388608 + 7 and gives 5, as does every other certificate id of that subscriber.
    requestPresenceInformation(crng::SubOnlyId(c.raw >> 23), staleTime);
}
void Connection::requestPresenceInformation(const crng::SubCertId& c) {
    requestPresenceInformation(c, 60);
}

// ---- waiting ----

int64_t Connection::getWaitTime(int64_t start, int64_t t) const {
    if (t == 0)
        return 0;
    if (t < 0)
        return -1;
    // The time left, t - elapsed: cannot overflow however long t is.
    const int64_t r = t - (gClock->steadyMillis() - start);
    // Exactly nothing left must not be returned as 0, which would mean waiting forever. With t 500
    // and start 1000, the time 1200 gives 300 and 1500 gives -1.
    return r == 0 ? -1 : r;
}

// Returns true as soon as the state is one of those wanted, and false when the time runs out.
// SHUTDOWN also ends the wait with true, so a caller who needs a login must still check
// isAuthenticated.
bool Connection::waitFor(int64_t ms, bool authenticated, bool idle) {
    // Read before taking the lock, so time spent waiting for stateLock counts towards the limit.
    const int64_t start = gClock->steadyMillis();
    qorvel::commons::qvRecursiveLock lk(stateLock);
    auto wanted = [&] {
        Handler* h = handler.load();
        return h == SHUTDOWN.get() || (authenticated && h == AUTHENTICATED.get()) ||
               (idle && h == IDLE.get());
    };
    while (!wanted()) {
        const int64_t w = getWaitTime(start, ms);
        if (w < 0)
            return false;
        if (w == 0)
            gClock->wait(stateChanged, lk.native(), wanted);
        else
            // In slices a condition variable can represent; the loop re-checks.
            (void)gClock->waitFor(stateChanged, lk.native(), std::min<int64_t>(w, kMaxWaitSliceMs),
                                  wanted);
    }
    return true;
}

void Connection::waitUntilAuthenticated() {
    waitFor(0, true, false);
}
bool Connection::waitUntilAuthenticated(int64_t ms) {
    return waitFor(ms, true, false);
}
void Connection::waitUntilAuthenticatedOrIdle() {
    waitFor(0, true, true);
}
bool Connection::waitUntilAuthenticatedOrIdle(int64_t ms) {
    return waitFor(ms, true, true);
}
void Connection::waitUntilIdle() {
    waitFor(0, false, true);
}
bool Connection::waitUntilIdle(int64_t ms) {
    return waitFor(ms, false, true);
}

// ---- transport control ----

void Connection::setDestAddr(const std::string& host, int32_t port) {
    gSocket->setDestServerInfo(host, port);
}
void Connection::resetReconnectDelay() {
    gSocket->resetReconnectDelay();
}
void Connection::interruptReconnectDelay() {
    gSocket->tryConnectingNow(false);
}

void Connection::shutdownAsync() {
    bool expected = false;
    // The flag limits only the log line; the steps below run on every call.
    if (shutdownReq.compare_exchange_strong(expected, true))
        Log().d("connection", "close()");
    gSocket->shutdownAsync();
    // Also waits for a save under way on the socket thread.
    saveCertAnswers();
    // Declared outside the lock's scope, so the held object is released after heldLock and its
    // destructor may call back into the connection.
    std::shared_ptr<void> drop;
    {
        qvLockGuard lk(heldLock);
        drop = std::move(heldObject);
    }
}

void Connection::hasShutdown(ShutdownInfo& info) {
    gSocket->hasShutdown([&](std::string_view s) { info.addNotShutdown(s); });
}

void Connection::holdObject(std::shared_ptr<void> o) {
    qvLockGuard lk(heldLock);
    heldObject = std::move(o);
}

std::optional<int64_t> Connection::getConnectedTimestamp() {
    return stamp(gSocket->getConnectedTimestamp());
}
std::optional<int64_t> Connection::getLastPktTime() {
    return stamp(gSocket->getLastKnownGoodConnectionMS());
}
std::optional<int64_t> Connection::getLastPingTime() {
    return stamp(lastPing.load());
}

// ---- socket events ----

void Connection::onSocketeerConnectedToServer() {
    {
        // The number goes up before the state changes or the receiver hears of the connection, so
        // requests made from then on are booked to the new connection.
        qvLockGuard lk(certLock);
        ++connectionCount;
    }
    setHandlerDirect(WAITING_FOR_WELCOME.get());
    resetConnection();
    // Starts the ping time at the moment of connecting, so getLastPingTime has a value before the
    // first ping.
    lastPing = gClock->currentTimeMillis();
    callbacks()->onConnected();
}

void Connection::onSocketeerDisconnectedFromServer(DisconnectionReasonType reason) {
    // After a close the client asked for, the connection is not marked lost, and awaited
    // certificates are not given up.
    if (reason != DisconnectionReasonType::ClientInitiated) {
        // Lost: what the server had not read yet is gone with it.
        uint64_t lost;
        {
            qvLockGuard lk(certLock);
            lost = connectionCount;
        }
        qvLockGuard lk(messageLock);
        lostConnections.insert(lost);
    }
    // Wakes everyone in waitFor, since SHUTDOWN ends each kind of wait.
    setHandlerDirect(SHUTDOWN.get());
    resetConnection();
    // Certificates given up are reported before onDisconnected, so the receiver hears about them
    // first.
    if (reason != DisconnectionReasonType::ClientInitiated)
        giveUpCertsAskedTooOften(reason);
    callbacks()->onDisconnected(reason);
}

// An exception_ptr can only be examined by rethrowing it, which is done here just for the log. The
// receiver then gets the original pointer, which may be null. The state does not change, so
// waiters keep waiting.
void Connection::onSocketeerConnectError(const std::exception_ptr& failure) {
    try {
        if (failure)
            std::rethrow_exception(failure);
        Log().e("sock", " connector thrown ");
    } catch (const std::exception& e) {
        Log().e("sock", " connector thrown ", e);
    } catch (...) {
        Log().e("sock", " connector thrown ");
    }
    resetConnection();
    callbacks()->onConnectError(failure);
}

void Connection::onSocketeerReceivedPacket(std::vector<uint8_t> frame) {
    // Read before decoding, so that a frame that fails to decode can still be reported to the
    // handler with its type.
    const int64_t type = ostrel::OstrelTool::packetTag(frame);
    std::shared_ptr<VelmorPacket> packet;
    try {
        packet = VelmorPacket::fromBytes_VelmorPacket(dataProvider.get(), frame);
    } catch (const ostrel::DecodeException& e) {
        std::fprintf(stderr, "%s\n", log2::Log::getStackTraceString(&e).c_str());
        Log().e("pkt", " >>> ", e);
        // The current state learns of the failure, as it may be waiting for just this packet.
        // afterPacket follows on this path too, so the receiver gets it for decoded and
        // undecodable frames alike.
        handler.load()->onUndecodable(type, e);
        callbacks()->afterPacket();
        return;
    }
    // Tested first to avoid building the packet's text when it would not be logged.
    if (log2::Log::isLoggable(log2::Log::INFO))
        Log().i("pkt", " >>> " + (packet ? packet->toString() : std::string("null")));
    handler.load()->onPkt(type, packet);
    callbacks()->afterPacket();
}

}  // namespace norvane::client
