#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/ConnConfig.h"
#include "client/DataProvider.h"
#include "client/Socketeer.h"
#include "client/SocketeerOwner.h"
#include "client/VelmorCallbacks.h"
#include "client/iConnection.h"
#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"
#include "log2/Log.h"

namespace norvane::client {

using qorvel::commons::qvLockGuard;
using qorvel::commons::qvMutex;
using qorvel::commons::qvUniqueLock;

class PktAuthApiResp;
class PktAuthAppResp;
class PktConnectionRedirect;
class PktDeliveryReport;
class PktDeliveryReportAck;
class PktGetCertPhoneResp;
class PktGetCertSubidResp;
class PktPingPong;
class PktPresenceResp;
class PktSendMessageResp;
class PktSignupApiConfirmResp;
class PktSignupApiResp;
class PktSignupAppConfirmResp;
class PktSignupAppResp;
class PktWelcome;

// One logical session with the service for the whole run: owns the socket thread, the
// connection configuration over the application's store and the session's state machine.
// Packet handling and every callback run on the socket thread; no callback is raised while the
// state lock is held. Created shared (the socket thread refers back to it).
//
// Certificate answers by phone number are taken only for numbers asked for and not answered
// yet; what they bring is stored together, once no number is awaited any more (before that last
// answer is reported) or at shutdown, and only records the certifier signed. Numbers still
// awaited when the connection is lost are asked for again once it is authenticated again.
class Connection : public iConnection,
                   public SocketeerOwner,
                   public std::enable_shared_from_this<Connection> {
public:
    class Handler;

    static const log2::LogBind& Log();
    static inline std::atomic<int64_t> grequestIdGenerator{0};

    // The socket thread starts at once when startSocketThread is true; it does not connect until
    // a login or a sign-up makes it connectable. The clock times the waits and stamps the pings;
    // the socket thread shares it.
    static std::shared_ptr<Connection> create(
        std::shared_ptr<DataProvider> dp, bool startSocketThread = true,
        SocketeerTimings timings = {},
        std::shared_ptr<qorvel::commons::qvClock> clock = qorvel::commons::qvClock::system());
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // nullptr selects the connection's own do-nothing receiver.
    virtual void setCallback(std::shared_ptr<VelmorCallbacks> r);
    virtual void clearCallback();
    virtual void setLocalBindAddress(std::optional<SocketAddress> address);
    virtual std::string getApiState();
    virtual std::string getApiState2();
    virtual std::string getApiState3();
    virtual std::string getApiState4();

    // iConnection
    std::shared_ptr<Key> addPrivateKey(std::shared_ptr<Key> key) override;
    void fetchCertForPhone(const std::string& phoneNum) override;
    // All requests in one write: they travel together and reach the server together.
    void fetchCertsForPhones(const std::vector<std::string>& phoneNums) override;
    void fetchCertForSubid(const crng::SubCertId& id) override;
    std::shared_ptr<Key> getCertForPhone(const std::string& phoneNum) override;
    std::shared_ptr<Key> getCertForSubid(const crng::SubCertId& id) override;
    std::optional<int64_t> getConnectedTimestamp() override;
    std::optional<int64_t> getLastPingTime() override;
    std::optional<int64_t> getLastPktTime() override;
    std::shared_ptr<Key> getMyKey() override;
    std::optional<Bytes> getSignupCookie() override;
    std::optional<crng::SubCertId> getSubid() override;
    void hasShutdown(ShutdownInfo& info) override;
    void holdObject(std::shared_ptr<void> o) override;
    void interruptReconnectDelay() override;
    bool isAuthenticated() override;
    void login() override;
    void requestPresenceInformation(const crng::SubCertId& id) override;
    void requestPresenceInformation(const crng::SubCertId& id, int32_t staleTime) override;
    void requestPresenceInformation(const crng::SubOnlyId& id) override;
    void requestPresenceInformation(const crng::SubOnlyId& id, int32_t staleTime) override;
    void resetReconnectDelay() override;
    void saveMyKey() override;
    void send(VelmorPacket& p) override;
    void send(VelmorPacket& p, bool log) override;
    void send(PktMessage& m) override;
    void sendDeliveryReport(PktMessage& m, int32_t status,
                            const std::optional<Bytes>& info) override;
    int64_t sendMessage(PktMessage& m, int32_t maxAge) override;
    void setDestAddr(const std::string& host, int32_t port) override;
    void shutdownAsync() override;
    void signupApi(const std::string& email, const std::string& language, CertInfo* info) override;
    void signupApiAuthCode(const std::string& code) override;
    void signupApp(const std::string& phoneNum, const std::string& language,
                   const std::optional<std::string>& rebrandId,
                   const std::optional<std::string>& applicationId) override;
    void signupAppAuthCode(const std::string& code) override;
    bool signupOK() override;
    SignupState signupState() override;
    void waitUntilAuthenticated() override;
    bool waitUntilAuthenticated(int64_t ms) override;
    void waitUntilAuthenticatedOrIdle() override;
    bool waitUntilAuthenticatedOrIdle(int64_t ms) override;
    void waitUntilIdle() override;
    bool waitUntilIdle(int64_t ms) override;

    // Socket events (socket thread).
    void onSocketeerConnectError(const std::exception_ptr& failure) override;
    void onSocketeerConnectedToServer() override;
    void onSocketeerDisconnectedFromServer(DisconnectionReasonType reason) override;
    void onSocketeerReceivedPacket(std::vector<uint8_t> frame) override;

    // Ends the session in order (Socketeer::closeInOrder, within boundMs), then shuts down as
    // shutdownAsync. True when the server closed after reading everything written; the messages
    // of that connection then count as read. Blocks the caller.
    bool closeInOrder(int64_t boundMs);
    // Whether the message to toId with msgId was written on a connection that was then lost
    // before the server was known to have read it (by its delivery report or an orderly close).
    // The message is forgotten.
    bool takeMessageLost(int64_t toId, int64_t msgId);

    // Name of the current state.
    std::string currentStateName() const;

private:
    struct States;
    friend struct States;

    Connection(std::shared_ptr<DataProvider> dp, SocketeerTimings timings,
               std::shared_ptr<qorvel::commons::qvClock> clock);

    std::shared_ptr<VelmorCallbacks> callbacks() const;

    // Transitions; each runs under stateLock and wakes all waiters.
    void startState(Handler* h);
    void nextState(Handler* h);
    // Makes h current and runs its enter hook; a hook that fails puts the old state back.
    void enterState(Handler* h) QV_REQUIRES(stateLock);
    void lastState(Handler* h);
    void setHandlerDirect(Handler* h);

    bool sendSafe(VelmorPacket& p);
    [[noreturn]] void throwStateSystemException(const std::string& m);
    void resetConnection();
    int64_t getWaitTime(int64_t start, int64_t t) const;
    bool waitFor(int64_t ms, bool authenticated, bool idle);
    void startSignup(Handler* target);
    void submitAuthCode(const std::string& code, Handler* target);
    void completeSignup(const crng::SubCertId& id, std::shared_ptr<Key> key) QV_REQUIRES(stateLock);
    void setApiState(const std::string& s);
    void setApiState2(const std::string& s);
    void setApiState3(const std::string& s);
    void setApiState4(const std::string& s);
    std::shared_ptr<Key> certifiedRecord(const std::optional<Bytes>& rec);
    // Writes the requests for the numbers in one write; they are awaited from then on.
    void askForCerts(const std::vector<std::string>& phoneNums);
    // The numbers awaited that were last asked for on an earlier connection, asked for again.
    void askAgainForAwaitedCerts();
    // Whether an answer for the number was awaited; when so, it is no longer, and last tells
    // whether no number is awaited any more.
    bool takeAwaitedCert(const std::string& phoneNum, bool& last);
    // Stores the answers kept so far that carry a certified record, in one step.
    void saveCertAnswers();
    void protocolError() {}
    void tryWaitingMessages() {}

    // Handlers of the authenticated state.
    void onPkt(int64_t type, const std::shared_ptr<PktDeliveryReport>& p);
    void onPkt(int64_t type, const std::shared_ptr<PktDeliveryReportAck>& p);
    void onPkt(int64_t type, const std::shared_ptr<PktGetCertPhoneResp>& p);
    void onPkt(int64_t type, const std::shared_ptr<PktGetCertSubidResp>& p);
    void onPkt(int64_t type, const std::shared_ptr<PktMessage>& p);
    void onPkt(int64_t type, const std::shared_ptr<PktPresenceResp>& p);
    void onPkt(int64_t type, const std::shared_ptr<PktSendMessageResp>& p);

    std::shared_ptr<Socketeer> gSocket;

    // Cookie of the last welcome; read by the login request.
    mutable qvMutex fieldLock;
    std::optional<Bytes> authCookie QV_GUARDED_BY(fieldLock);
    std::optional<std::string> grebrandid QV_GUARDED_BY(fieldLock);
    std::optional<std::string> gapplicationid QV_GUARDED_BY(fieldLock);

    mutable qvMutex apiStateLock;
    std::string apiState QV_GUARDED_BY(apiStateLock) = "uninitialized";
    std::string apiState2 QV_GUARDED_BY(apiStateLock) = "uninitialized";
    std::string apiState3 QV_GUARDED_BY(apiStateLock) = "uninitialized";
    std::string apiState4 QV_GUARDED_BY(apiStateLock);
    std::optional<std::string> apiState2_last QV_GUARDED_BY(apiStateLock) =
        std::string("uninitialized");
    int32_t statecnt QV_GUARDED_BY(apiStateLock) = 0;
    int32_t statecnt1 QV_GUARDED_BY(apiStateLock) = 0;

    std::atomic<int32_t> authResponseCode{-1};
    std::optional<std::string> authResponseMsg QV_GUARDED_BY(fieldLock);

    std::shared_ptr<DataProvider> dataProvider;
    const std::shared_ptr<qorvel::commons::qvClock> gClock;
    const std::shared_ptr<VelmorCallbacks> cbEmpty;
    mutable qvMutex cbLock;
    std::shared_ptr<VelmorCallbacks> cb QV_GUARDED_BY(cbLock);  // never null

    std::atomic<int64_t> lastPing{0};  // 0: none
    qvMutex heldLock;
    std::shared_ptr<void> heldObject QV_GUARDED_BY(heldLock);
    std::atomic<bool> shutdownReq{false};
    std::atomic<bool> loginStarted{false};
    std::atomic<bool> cIsAuthenticated{false};

    // Guarded by stateLock: the application's threads and the state code both use it.
    ConnConfig cfg QV_GUARDED_BY(stateLock);

    // Taken before certLock; serialises the saves of the kept answers, and shutdown waits for it.
    qvMutex certSaveLock;
    qvMutex certLock;
    // Numbers asked for and not answered, with the number of the connection they were last
    // asked on and how many connections they were asked on. A number asked on kMaxCertAsks
    // connections, the last of which was lost, is given up with an error answer: a server that
    // breaks the connection over it (a malformed answer) would be asked for ever.
    struct AwaitedCert {
        uint64_t connection = 0;
        int askedOn = 0;
    };
    static constexpr int kMaxCertAsks = 3;
    std::map<std::string, AwaitedCert> awaitedCerts QV_GUARDED_BY(certLock);
    // On a lost connection: gives up the numbers asked on it for the last time.
    void giveUpCertsAskedTooOften(DisconnectionReasonType reason);
    std::vector<DataProvider::CertAnswer> unsavedCerts QV_GUARDED_BY(certLock);
    uint64_t connectionCount QV_GUARDED_BY(certLock) = 0;

    // The messages written, by recipient and message id, with the number of the connection
    // they went out on and whether the server is known to have read them; and the connections
    // lost before the server was known to have read what they carried. Bounded: past the
    // bound, entries are dropped (a dropped message counts as not lost).
    struct WrittenMessage {
        uint64_t connection = 0;
        bool read = false;
    };
    static constexpr size_t kMaxWrittenMessages = 65536;
    void messageWritten(PktMessage& m);
    qvMutex messageLock;
    std::map<std::pair<int64_t, int64_t>, WrittenMessage> writtenMessages
        QV_GUARDED_BY(messageLock);
    std::set<uint64_t> lostConnections QV_GUARDED_BY(messageLock);

    qvMutex loadingSubidLock;
    std::set<int64_t> loadingSubid QV_GUARDED_BY(loadingSubidLock);

    std::unique_ptr<Handler> NOT_CONNECTING, SHUTDOWN, IDLE, AUTHENTICATED,
        WAITING_FOR_AUTH_APP_RESP, WAITING_FOR_SIGNUP_APP_RESP, WAITING_FOR_SIGNUP_APP_CONFIRM_RESP,
        WAITING_FOR_AUTH_API_RESP, WAITING_FOR_SIGNUP_API_RESP, WAITING_FOR_SIGNUP_API_CONFIRM_RESP,
        WAITING_FOR_WELCOME;

    // stateLock guards handler changes, afterWelcome and cfg; the dispatcher reads handler
    // without it.
    mutable qorvel::commons::qvRecursiveMutex stateLock;
    std::condition_variable_any stateChanged;
    Handler* afterWelcome QV_GUARDED_BY(stateLock) = nullptr;
    std::atomic<Handler*> handler{nullptr};
};

// Base of the session states: every packet the socket thread receives is handed to the
// current state's dispatcher, which calls the handler for the packet's class.
class Connection::Handler {
public:
    Handler(Connection& owner, std::string name) : handlerName(std::move(name)), c(owner) {}
    virtual ~Handler() = default;
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    virtual void afterPacketAction() {}
    virtual void badPacketError(int64_t type, const std::shared_ptr<VelmorPacket>& packet);
    // The dispatcher.
    virtual void onPkt(int64_t type, const std::shared_ptr<VelmorPacket>& packet);
    virtual void onPkt(int64_t type, const std::shared_ptr<PktAuthApiResp>& p);
    virtual void onPkt(int64_t type, const std::shared_ptr<PktAuthAppResp>& p);
    virtual void onPkt(int64_t type, const std::shared_ptr<PktConnectionRedirect>& p);
    virtual void onPkt(int64_t type, const std::shared_ptr<PktDeliveryReport>& p);
    virtual void onPkt(int64_t type, const std::shared_ptr<PktDeliveryReportAck>& p);
    virtual void onPkt(int64_t type, const std::shared_ptr<PktGetCertPhoneResp>& p);
    virtual void onPkt(int64_t type, const std::shared_ptr<PktGetCertSubidResp>& p);
    virtual void onPkt(int64_t type, const std::shared_ptr<PktMessage>& p);
    virtual void onPkt(int64_t type, const std::shared_ptr<PktPingPong>& p);
    virtual void onPkt(int64_t type, const std::shared_ptr<PktPresenceResp>& p);
    virtual void onPkt(int64_t type, const std::shared_ptr<PktSendMessageResp>& p);
    virtual void onPkt(int64_t type, const std::shared_ptr<PktSignupApiConfirmResp>& p);
    virtual void onPkt(int64_t type, const std::shared_ptr<PktSignupApiResp>& p);
    virtual void onPkt(int64_t type, const std::shared_ptr<PktSignupAppConfirmResp>& p);
    virtual void onPkt(int64_t type, const std::shared_ptr<PktSignupAppResp>& p);
    virtual void onPkt(int64_t type, const std::shared_ptr<PktWelcome>& p);
    // A frame of the given type that cannot be decoded; a state waiting for an answer of that
    // type ends the wait with the failure.
    virtual void onUndecodable(int64_t type, const std::exception& failure);
    // The answer this state waits for cannot come (the welcome before it could not be decoded):
    // the wait ends at once with the failure, as for an undecodable answer.
    virtual void answerCannotCome(const std::string&) {}
    // Runs under the connection's stateLock, as the new state becomes current.
    virtual void onStateEnter() QV_REQUIRES(c.stateLock) {}
    virtual void onStateExit() {}

    const std::string handlerName;

protected:
    Connection& c;
};

}  // namespace norvane::client
