// The session's states and the packet handling of the connection.
#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "client/CertInfo.h"
#include "client/Connection.h"
#include "client/DataProvider.h"
#include "client/ERR.h"
#include "client/PktAuthApiReq.h"
#include "client/PktAuthApiResp.h"
#include "client/PktAuthAppReq.h"
#include "client/PktAuthAppResp.h"
#include "client/PktConnectionRedirect.h"
#include "client/PktDeliveryReport.h"
#include "client/PktDeliveryReportAck.h"
#include "client/PktGetCertPhoneResp.h"
#include "client/PktGetCertSubidResp.h"
#include "client/PktMessage.h"
#include "client/PktPingPong.h"
#include "client/PktPresenceResp.h"
#include "client/PktSendMessageResp.h"
#include "client/PktSignupApiConfirmReq.h"
#include "client/PktSignupApiConfirmResp.h"
#include "client/PktSignupApiReq.h"
#include "client/PktSignupApiResp.h"
#include "client/PktSignupAppConfirmReq.h"
#include "client/PktSignupAppConfirmResp.h"
#include "client/PktSignupAppReq.h"
#include "client/PktSignupAppResp.h"
#include "client/PktWelcome.h"
#include "client/VelmorException.h"
#include "commons/qvClock.h"
#include "crng/CryptoException.h"
#include "crng/SubOnlyId.h"
#include "ostrel/FieldNotPresentError.h"
#include "utils/BYTES.h"

namespace norvane::client {

namespace {

using Key = crng::Crng25519::Key;
using Bytes = std::vector<uint8_t>;

// A null packet is a legal argument, because the dispatcher passes one on to badPacketError, which
// logs it through here.
std::string textOf(const std::shared_ptr<VelmorPacket>& p) {
    return p ? p->toString() : std::string("null");
}

// The value of a field that must be present and not null.
template <class F>
auto required(const F& field, const char* name) {
    // Absent and null both end as FieldNotPresentError, so a caller needs one catch for either
    // case. The name only appears in the text for null; for an absent field the exception comes
    // from get() itself.
    auto v = field.get();  // FieldNotPresentError when absent
    if (!v)
        throw ostrel::FieldNotPresentError(std::string("null value of ") + name);
    return *v;
}

// The value of an optional field, or nothing.
template <class F>
auto optionalValue(const F& field) -> decltype(field.get()) {
    // Testing isSet first keeps get() from throwing. A field that is absent and one that is
    // present but null give the same empty result, so callers cannot tell the two apart here.
    return field.isSet() ? field.get() : decltype(field.get()){};
}

std::string optText(const std::optional<std::string>& s) {
    return s ? *s : std::string("null");
}

// Call it only from inside a catch block: throw_with_nested attaches the exception being handled
// as the cause. Thrown out of an enter hook, the result makes the transition fail, and the old
// state is put back.
[[noreturn]] void rethrowWrapped(const std::string& text) {
    std::throw_with_nested(std::runtime_error(text));
}

// What a wait for an answer ends with when the answer cannot be decoded.
std::string undecodableAnswer(const std::exception& failure) {
    // With the failure text "bad length" the result ends in "cannot be decoded: bad length"; with
    // an empty text the colon is left out and the sentence stands alone.
    const std::string what = failure.what();
    return "The server's answer cannot be decoded" + (what.empty() ? what : ": " + what);
}

// What a wait for an answer ends with when the answer carries no response code.
const std::string kNoResponseCode = "The server's answer carries no response code";

}  // namespace

// ---- base state ----

void Connection::Handler::badPacketError(int64_t, const std::shared_ptr<VelmorPacket>& packet) {
    // The level is tested first so that the packet is turned into text only when the line will be
    // written.
    if (log2::Log::isLoggable(log2::Log::INFO))
        Connection::Log().i(
            "Handler", "Handler.badPacketError [" + c.currentStateName() + "] " + textOf(packet));
}

// Finds the packet's class by trying the casts in turn and calls the onPkt overload for that
// class. The overloads are virtual, so the current state decides what happens, and what it does
// not override falls to the base versions below. A new packet class needs both an NV_DISPATCH line
// and its own overload: without the overload, the pointer would convert back to the VelmorPacket
// base and this method would call itself without end.
void Connection::Handler::onPkt(int64_t type, const std::shared_ptr<VelmorPacket>& packet) {
    const auto& log = Connection::Log();
    if (log2::Log::isLoggable(log2::Log::DEBUG))
        log.d("Handler", "onPkt() " + std::to_string(type) + " " + textOf(packet));
// The macro opens with "else", so it only works between the leading if and the closing else of the
// chain. Each variable gets its class's name because the variables of earlier branches are still
// in scope in the later ones.
#define NV_DISPATCH(T)                                           \
    else if (auto p##T = std::dynamic_pointer_cast<T>(packet)) { \
        log.d("Handler", "     " #T);                            \
        onPkt(type, p##T);                                       \
    }
    // Heads the chain that the macro's "else" branches attach to. A null packet passes through
    // badPacketError, where textOf copes with it.
    if (!packet) {
        log.e("Handler", "Unhandled packet type");
        badPacketError(type, packet);
    }
    NV_DISPATCH(PktPingPong)
    NV_DISPATCH(PktWelcome)
    NV_DISPATCH(PktSignupApiResp)
    NV_DISPATCH(PktSignupAppResp)
    NV_DISPATCH(PktSignupAppConfirmResp)
    NV_DISPATCH(PktSignupApiConfirmResp)
    NV_DISPATCH(PktAuthAppResp)
    NV_DISPATCH(PktAuthApiResp)
    NV_DISPATCH(PktGetCertSubidResp)
    NV_DISPATCH(PktGetCertPhoneResp)
    NV_DISPATCH(PktMessage)
    NV_DISPATCH(PktDeliveryReport)
    NV_DISPATCH(PktDeliveryReportAck)
    NV_DISPATCH(PktPresenceResp)
    NV_DISPATCH(PktSendMessageResp)
    NV_DISPATCH(PktConnectionRedirect)
    else {
        log.e("Handler", "Unhandled packet type");
        badPacketError(type, packet);
    }
#undef NV_DISPATCH
    // The handler is loaded afresh instead of using this object, because the packet may just have
    // changed the state; the hook then runs on the new one. It also runs after a packet nobody
    // handled, but not when a handler throws.
    c.handler.load()->afterPacketAction();
}

// By default a frame that cannot be decoded is dropped without effect; the waiting states override
// this to end their wait.
void Connection::Handler::onUndecodable(int64_t, const std::exception&) {}

// Default for packets that mean something only in certain states: log them and stay in the present
// state. A certificate answer that comes in while the session waits for a welcome, for instance,
// ends here.
#define NV_BAD_PACKET(T)                                                         \
    void Connection::Handler::onPkt(int64_t type, const std::shared_ptr<T>& p) { \
        badPacketError(type, p);                                                 \
    }
// PktPingPong and PktConnectionRedirect are left out of this list because they have real handling
// below, which applies in whatever state is current unless that state overrides it.
NV_BAD_PACKET(PktAuthApiResp)
NV_BAD_PACKET(PktAuthAppResp)
NV_BAD_PACKET(PktDeliveryReport)
NV_BAD_PACKET(PktDeliveryReportAck)
NV_BAD_PACKET(PktGetCertPhoneResp)
NV_BAD_PACKET(PktGetCertSubidResp)
NV_BAD_PACKET(PktMessage)
NV_BAD_PACKET(PktPresenceResp)
NV_BAD_PACKET(PktSendMessageResp)
NV_BAD_PACKET(PktSignupApiConfirmResp)
NV_BAD_PACKET(PktSignupApiResp)
NV_BAD_PACKET(PktSignupAppConfirmResp)
NV_BAD_PACKET(PktSignupAppResp)
NV_BAD_PACKET(PktWelcome)
#undef NV_BAD_PACKET

void Connection::Handler::onPkt(int64_t, const std::shared_ptr<PktPingPong>&) {
    // The reply is a fresh packet; nothing of the received one is copied into it.
    PktPingPong pong;
    c.sendSafe(pong);
    // Stamped with the connection's clock and not the system's, so it agrees with the other times
    // taken from gClock. The field is atomic, so no lock is needed; 0 stands for no ping yet.
    c.lastPing = c.gClock->currentTimeMillis();
}

void Connection::Handler::onPkt(int64_t, const std::shared_ptr<PktConnectionRedirect>& p) {
    // Both fields are read before anything is changed: if either is missing, the exception leaves
    // the present destination and the socket as they were.
    const std::string host = required(p->destHostName, "destHostName");
    const int32_t port = required(p->destPort, "destPort");
    // The new destination must be in place before the close is asked for, or a connection made
    // after the close could still go to the old server.
    c.gSocket->setDestServerInfo(host, port);
    c.gSocket->closeSocketAsync();
}

// ---- the states ----

struct Connection::States {
    // One state's name and, for the twins, which identity type it serves.
    class Plain : public Handler {
    public:
        using Handler::Handler;
        using Handler::onPkt;
    };

    // The one state that takes messages, reports, presence and certificate answers; in the others
    // these packets are merely logged. It holds no logic of its own: each override passes the
    // packet to the Connection method of the same name, where the data it touches lives. The
    // using-declaration keeps the overloads it does not override visible, since declaring one
    // onPkt in a class hides the inherited ones.
    class Authenticated : public Plain {
    public:
        using Handler::onPkt;
        using Plain::Plain;
        // Runs inside the transition, so the numbers left over from a lost connection are asked
        // for before onAuthenticated is raised. stateLock is held here while the awaited numbers,
        // guarded by certLock, are read; code holding certLock must therefore not go on to take
        // stateLock.
        void onStateEnter() override QV_REQUIRES(c.stateLock) { c.askAgainForAwaitedCerts(); }
        void onPkt(int64_t t, const std::shared_ptr<PktDeliveryReport>& p) override {
            c.onPkt(t, p);
        }
        void onPkt(int64_t t, const std::shared_ptr<PktDeliveryReportAck>& p) override {
            c.onPkt(t, p);
        }
        // Arrives at the Connection method that first checks whether the number is still awaited.
        void onPkt(int64_t t, const std::shared_ptr<PktGetCertPhoneResp>& p) override {
            c.onPkt(t, p);
        }
        void onPkt(int64_t t, const std::shared_ptr<PktGetCertSubidResp>& p) override {
            c.onPkt(t, p);
        }
        void onPkt(int64_t t, const std::shared_ptr<PktMessage>& p) override { c.onPkt(t, p); }
        void onPkt(int64_t t, const std::shared_ptr<PktPresenceResp>& p) override { c.onPkt(t, p); }
        void onPkt(int64_t t, const std::shared_ptr<PktSendMessageResp>& p) override {
            c.onPkt(t, p);
        }
    };

    // First stop of a new connection. It keeps the cookie from the server's welcome and moves on
    // to the state in afterWelcome, whose enter hook sends the actual request: a login or a
    // sign-up step. An undecodable welcome ends that later state's wait instead, although that
    // state was never entered.
    class WaitingForWelcome : public Plain {
    public:
        using Handler::onPkt;
        using Plain::Plain;
        void onPkt(int64_t, const std::shared_ptr<PktWelcome>& p) override {
            const auto& log = Connection::Log();
            log.i("Handler", "WAITING_FOR_WELCOME.pktWelcome");
            // Declared outside the try because it is stored only after every field has been found
            // present.
            Bytes cookie;
            try {
                // All five fields must be present for the welcome to count, though only the cookie
                // is kept; the others are just logged.
                const int32_t version = required(p->version, "version");
                cookie = required(p->cookie, "cookie");
                const Bytes pubkey = required(p->pubkey, "pubkey");
                const Bytes certHash = required(p->certHash, "certHash");
                const int64_t nsecTime = required(p->nsecTime, "nsecTime");
                if (log2::Log::isLoggable(log2::Log::DEBUG)) {
                    std::string after;
                    {
                        // afterWelcome is guarded by stateLock because application threads can
                        // change it. The name is copied out so that the lock is not held while
                        // logging.
                        qorvel::commons::qvRecursiveLock lk(c.stateLock);
                        after = c.afterWelcome ? c.afterWelcome->handlerName : "null";
                    }
                    log.d("pkt", "version: " + std::to_string(version));
                    log.d("pkt", "cookie: " + utils::BYTES::hex_encode(cookie));
                    log.d("pkt", "pubkey: " + utils::BYTES::hex_encode(pubkey));
                    log.d("pkt", "certHash: " + utils::BYTES::hex_encode(certHash));
                    log.d("pkt", "nsecTime: " + std::to_string(nsecTime));
                    log.d("pkt", "afterWelcome: " + after);
                }
            } catch (const ostrel::FieldNotPresentError& e) {
                log.e("pkt", "field not present >> ", e);
                return;
            }
            {
                // The cookie must be stored before the transition, since the enter hook of the
                // login state reads it. fieldLock is released before stateLock is taken: enter
                // hooks take fieldLock while stateLock is held, and the opposite order here could
                // deadlock.
                qvLockGuard lk(c.fieldLock);
                c.authCookie = std::move(cookie);
            }
            qorvel::commons::qvRecursiveLock lk(c.stateLock);
            // With no follow-up state set, the cookie is kept and the session stays in this state.
            if (c.afterWelcome != nullptr)
                c.nextState(c.afterWelcome);
        }

        // No request can go out without the welcome's cookie: the wait it was for ends now.
        void onUndecodable(int64_t type, const std::exception& failure) override {
            // The type of the broken frame is compared with the welcome's tag; any other
            // undecodable frame does not affect the wait.
            if (type != PktWelcome::staticPrototype().getTag())
                return;
            Handler* target;
            {
                // The lock covers only the read. answerCannotCome ends in a callback to the
                // application, which must not run while stateLock is held. The pointer stays
                // usable afterwards because the connection owns its state objects.
                qorvel::commons::qvRecursiveLock lk(c.stateLock);
                target = c.afterWelcome;
            }
            if (target != nullptr)
                target->answerCannotCome(undecodableAnswer(failure));
        }
    };

    // Login of a completed identity: the request signs the welcome cookie.
    template <class Req, class Resp>
    class WaitingForAuth : public Plain {
    public:
        // signFailure is the text put before a signing error in the log and in the exception; it
        // differs between the app and the api login.
        WaitingForAuth(Connection& owner, std::string name, std::string signFailure)
            : Plain(owner, std::move(name)), signFailure(std::move(signFailure)) {}
        using Handler::onPkt;

        // Sends the login request as part of entering the state. stateLock is held throughout, so
        // the certificate id and the key read from cfg belong together.
        void onStateEnter() override QV_REQUIRES(c.stateLock) {
            const auto& log = Connection::Log();
            std::optional<Bytes> cookie;
            {
                // Only a copy is taken under fieldLock, so the lock is not held while signing and
                // sending.
                qvLockGuard lk(c.fieldLock);
                cookie = c.authCookie;
            }
            if (!cookie || !c.cfg.subcertid || !c.cfg.key) {
                log.e("login", "no cookie, certificate id or key to log in with");
                return;
            }
            Bytes sig(64);
            try {
                // The signature covers the whole cookie, from offset 0 to its size, and is written
                // into sig from offset 0, which is why the buffer has its full size beforehand.
                c.cfg.key->sign(*cookie, 0, static_cast<int32_t>(cookie->size()), sig, 0);
            } catch (const crng::CryptoException& e) {
                log.e("crypto", signFailure, e);
                // Leaves the enter hook by exception, so the transition is undone and the caller
                // learns that the login was not sent.
                rethrowWrapped(signFailure + e.what());
            }
            Req req;
            req.subid.set(c.cfg.subcertid->raw);
            req.signature.set(std::move(sig));
            c.sendSafe(req);
        }

        void onPkt(int64_t, const std::shared_ptr<Resp>& p) override {
            const auto& log = Connection::Log();
            log.d("handler", "[" + handlerName + "] onPkt");
            // Three cases are kept apart: no code field gives a server error with a fixed text, a
            // null code goes on as nothing and becomes -1 in answered, and a real code is used as
            // it is.
            if (!p->responseCode.isSet()) {
                answered(ERR::SERVER_ERROR.getCode(), kNoResponseCode);
                return;
            }
            const auto code = p->responseCode.get();
            const auto msg = optionalValue(p->errorMessage);
            log.i("handler",
                  "   responseCode  :: " + (code ? std::to_string(*code) : std::string("null")));
            log.i("handler", "   errorMessage  :: " + optText(msg));
            // The cast keeps the low 32 bits and reads them as signed, so a code sent as
            // 4294967295 arrives as -1.
            answered(
                code ? std::optional<int32_t>(static_cast<int32_t>(static_cast<uint32_t>(*code)))
                     : std::nullopt,
                msg);
        }

        void onUndecodable(int64_t type, const std::exception& failure) override {
            if (type == Resp::staticPrototype().getTag())
                answered(ERR::SERVER_ERROR.getCode(), undecodableAnswer(failure));
        }

        // Called by the welcome state when the welcome cannot be decoded; the login then fails
        // exactly as with a broken answer of its own.
        void answerCannotCome(const std::string& why) override {
            answered(ERR::SERVER_ERROR.getCode(), why);
        }

    private:
        // The login's outcome: code 0 authenticates, anything else (none included) fails.
        void answered(std::optional<int32_t> code, const std::optional<std::string>& msg) {
            // Cleared before the outcome is looked at, so a failed login cannot leave an earlier
            // success standing.
            c.cIsAuthenticated = false;
            bool ok;
            int32_t authCode;
            std::string authMsg;
            {
                // Result code, message, state and flag change under one hold of stateLock, so
                // another thread that takes the lock finds them consistent. The lock is recursive,
                // which allows nextState to take it again.
                qorvel::commons::qvRecursiveLock lk(c.stateLock);
                authCode = code.value_or(-1);
                c.authResponseCode = authCode;
                {
                    // Nested inside stateLock, the same order the enter hooks use.
                    qvLockGuard fl(c.fieldLock);
                    c.authResponseMsg = msg;
                }
                authMsg = msg.value_or("");
                // A missing code must fail even though value_or has already turned it into a
                // number, hence the test on the optional itself.
                ok = code && *code == 0;
                if (ok) {
                    c.nextState(c.AUTHENTICATED.get());
                    c.cIsAuthenticated = true;
                } else {
                    c.nextState(c.IDLE.get());
                }
            }
            // The callbacks come after the locked block has ended. They use the local copies, so
            // the application is told about this very answer even if another thread has changed
            // the stored values since.
            if (ok) {
                c.setApiState("authenticated");
                c.callbacks()->onAuthenticated();
            } else {
                c.callbacks()->onAuthFail(authCode, authMsg);
            }
        }

        const std::string signFailure;
    };

    // A sign-up request with the public key of the stored sign-up key.
    // A state waiting for one answer of type Resp, which Derived::answered(code, message, p)
    // takes; an answer that cannot be decoded or carries no response code ends the wait at once
    // as a server error (p null).
    template <class Derived, class Resp>
    class AwaitingAnswer : public Plain {
    public:
        using Handler::onPkt;
        using Plain::Plain;

        // The answer is handed on as a plain pointer that p keeps alive for the duration of the
        // call; answered must not store it.
        void onPkt(int64_t, const std::shared_ptr<Resp>& p) override {
            const auto code = optionalValue(p->responseCode);
            if (!code) {
                self().answered(ERR::SERVER_ERROR.getCode(), kNoResponseCode, nullptr);
                return;
            }
            self().answered(*code, optionalValue(p->errorMessage), p.get());
        }

        void onUndecodable(int64_t type, const std::exception& failure) override {
            if (type == Resp::staticPrototype().getTag())
                answerCannotCome(undecodableAnswer(failure));
        }

        // Both kinds of failure, a broken answer and a broken welcome before it, meet here and
        // reach the derived state as a server error with a null answer.
        void answerCannotCome(const std::string& why) override {
            self().answered(ERR::SERVER_ERROR.getCode(), why, nullptr);
        }

    private:
        // The cast holds only as long as Derived names the very class that inherits from this
        // template. It lets the base call answered without a virtual method.
        Derived& self() { return static_cast<Derived&>(*this); }
    };

    // First step of a sign-up, for a phone number (App true) or an e-mail address (App false). The
    // flag selects the configured type, the fields of the request and the tag of an error; the
    // course is otherwise the same. The cookie in a good answer is kept in cfg for the
    // confirmation state.
    template <class Req, class Resp, bool App>
    class WaitingForSignup : public AwaitingAnswer<WaitingForSignup<Req, Resp, App>, Resp> {
        using Base = AwaitingAnswer<WaitingForSignup, Resp>;
        // answered is private, and the base calls it through self(). The using-declaration after
        // it is needed because names from a base that depends on template parameters are not found
        // by themselves.
        friend Base;
        using Base::c;

    public:
        using Base::Base;

        // Runs under stateLock: records the sign-up as started, then sends the request with the
        // public half of the stored key.
        void onStateEnter() override QV_REQUIRES(c.stateLock) {
            const auto& log = Connection::Log();
            auto& cfg = c.cfg;
            if (!cfg.signup.key) {
                log.e("crypto", "key fromRawPrivate => no sign-up key stored");
                return;
            }
            std::shared_ptr<Key> k;
            try {
                // The stored bytes are loaded as a key and written back in the form the key
                // exports, so what is saved is what the key object really holds.
                k = Key::fromRawPrivate(*cfg.signup.key);
                cfg.signup.key = k->exportRawPrivate();
            } catch (const crng::CryptoException& e) {
                log.e("crypto", "key fromRawPrivate => ", e);
                rethrowWrapped(e.what());
            }
            cfg.type = App ? "app" : "api";
            cfg.signupState = SignupState::STARTED;
            // Saved before the request goes out, so that a sign-up the server has heard of is
            // already on record if the run ends right afterwards.
            cfg.save();
            Req req;
            req.language.set(cfg.signup.language);
            req.pubKey.set(k->exportRawPubKey());
            if constexpr (App) {
                // Needed for the rebrand and application ids, which are guarded by fieldLock and
                // not by stateLock. It is released at the end of this branch, before the request
                // is sent.
                qvLockGuard lk(c.fieldLock);
                req.phoneNum.set(cfg.signup.phoneNum);
                req.rebrandid.set(c.grebrandid);
                req.devicetype.set(1);
                req.applicationid.set(c.gapplicationid);
            } else {
                req.email.set(cfg.signup.email);
            }
            c.sendSafe(req);
        }

    private:
        // A code below 32 asks for the e-mailed code (p, the answer, then carries the cookie);
        // any other ends the sign-up.
        void answered(int32_t code, const std::optional<std::string>& msg, const Resp* p) {
            // The limit is exclusive: code 31 still leads to onSignupNeedPin with state STARTED,
            // while code 32 leads to onSignupError with state ERROR. Code and message are recorded
            // in cfg either way.
            const auto& log = Connection::Log();
            const std::string twin =
                App ? "WAITING_FOR_SIGNUP_APP_RESP" : "WAITING_FOR_SIGNUP_API_RESP";
            {
                // Covers the changes to cfg and the state change; the block ends before the
                // callback is raised.
                qorvel::commons::qvRecursiveLock lk(c.stateLock);
                auto& cfg = c.cfg;
                cfg.signup.signupReqRespCode = code;
                cfg.signup.signupReqRespMsg = msg;
                if (code < 32) {
                    // p is null when the answer could not be read, and then no cookie is kept. The
                    // enter hook of the confirmation state sends this cookie back to the server.
                    cfg.signup.cookie = p ? optionalValue(p->requestCookie) : std::nullopt;
                    log.d("handler", "[" + twin + "] onPkt");
                    log.i(twin + ".onPkt", " responseCode  :: " + std::to_string(code));
                    log.i(twin + ".onPkt", " errorMessage  :: " + optText(msg));
                    log.i(twin + ".onPkt",
                          " requestCookie :: " +
                              (cfg.signup.cookie
                                   ? std::to_string(cfg.signup.cookie->size()) + " bytes"
                                   : std::string("null")));
                    // The sign-up stays merely started here: only a confirmed identity completes
                    // it.
                    cfg.signupState = SignupState::STARTED;
                    cfg.save();
                } else {
                    log.d(App ? "PktSignupAppResp" : "PktSignupApiResp",
                          std::to_string(code) + " :: " + optText(msg));
                    cfg.signupState = SignupState::ERROR;
                    cfg.save();
                }
                c.lastState(c.IDLE.get());
            }
            // Repeats the test on the local code, which cannot have changed since the lock was
            // released.
            if (code < 32)
                c.callbacks()->onSignupNeedPin();
            else
                c.callbacks()->onSignupError(App ? TAG::SIGNUP_APP_REQ : TAG::SIGNUP_API_REQ, code,
                                             msg.value_or(""));
        }
    };

    // The code confirmation; a confirmed answer carries the identity's certificate.
    template <class Req, class Resp, bool App>
    class WaitingForConfirm : public AwaitingAnswer<WaitingForConfirm<Req, Resp, App>, Resp> {
        using Base = AwaitingAnswer<WaitingForConfirm, Resp>;
        // As in the sign-up state, the base needs access to the private answered.
        friend Base;
        using Base::c;

    public:
        using Base::Base;

        // Ties the entered code to the earlier request by sending back the cookie from its answer.
        // Only the api form carries certificate information of its own. Runs under stateLock,
        // which guards cfg.
        void onStateEnter() override QV_REQUIRES(c.stateLock) {
            auto& cfg = c.cfg;
            Req req;
            req.requestCookie.set(cfg.signup.cookie);
            req.authCode.set(cfg.signup.authCode);
            if constexpr (!App)
                req.certInfo.set(cfg.signup.certInfo);
            c.sendSafe(req);
        }

    private:
        // A code below 32 confirms: p, the answer, then carries the identity.
        void answered(int32_t code, const std::optional<std::string>& message, const Resp* p) {
            std::string msg = message.value_or("");
            bool confirmed = false;
            {
                // Held while the identity is checked and adopted, since adoptIdentity works on cfg
                // and requires it; released before either callback.
                qorvel::commons::qvRecursiveLock lk(c.stateLock);
                auto& cfg = c.cfg;
                cfg.signup.signupConfirmReqRespCode = code;
                cfg.signup.signupConfirmReqRespMsg = message;
                // A good code alone is not enough: without an answer object there is no identity
                // to take, and confirmed stays false.
                if (code < 32 && p) {
                    std::string mismatch;
                    // The two answers name the id field differently, so the choice has to be made
                    // at compile time: neither class need have the other's field.
                    if constexpr (App)
                        confirmed = adoptIdentity(required(p->subcertid, "subcertid"),
                                                  optionalValue(p->cert), mismatch);
                    else
                        confirmed = adoptIdentity(required(p->subid, "subid"),
                                                  optionalValue(p->cert), mismatch);
                    // A refused certificate turns the server's good code into a server error. The
                    // local values and those in cfg are both replaced, so the callback and a later
                    // look at the stored result tell the same story.
                    if (!confirmed) {
                        Connection::Log().e(
                            App ? "PktSignupAppConfirmResp" : "PktSignupApiConfirmResp", mismatch);
                        code = ERR::SERVER_ERROR.getCode();
                        msg = mismatch;
                        cfg.signup.signupConfirmReqRespCode = code;
                        cfg.signup.signupConfirmReqRespMsg = msg;
                    }
                }
            }
            if (confirmed)
                c.callbacks()->onSignupComplete();
            else
                c.callbacks()->onSignupError(
                    App ? TAG::SIGNUP_APP_CONFIRM_REQ : TAG::SIGNUP_API_CONFIRM_REQ, code, msg);
            c.lastState(c.IDLE.get());
        }

        // Takes the issued record as the identity when it is certified and belongs to the sign-up
        // key and the given id; otherwise explains why not.
        bool adoptIdentity(int64_t rawId, const std::optional<Bytes>& cert, std::string& mismatch)
            QV_REQUIRES(c.stateLock) {
            // The checks run from the stored key to the certificate's id, and nothing in cfg
            // changes until all have passed. Each return of false has filled mismatch first,
            // because the caller reports that text as the error message.
            auto& cfg = c.cfg;
            const crng::SubCertId id(rawId);  // std::invalid_argument for a negative id
            const char* tag = App ? "PktSignupAppConfirmResp" : "PktSignupApiConfirmResp";
            try {
                if (!cfg.signup.key) {
                    mismatch = "no sign-up key stored";
                    return false;
                }
                auto signupKey = Key::fromRawPrivate(*cfg.signup.key);
                if (!cert) {
                    mismatch = "the confirmation carries no certificate";
                    return false;
                }
                std::shared_ptr<Key> key;
                // A certificate that cannot be accepted is an answer to refuse, so its exception
                // is turned into a mismatch here. The outer catch is for failures of the local key
                // and rethrows them.
                try {
                    key = std::make_shared<Key>(
                        std::span<const uint8_t>(*cert));  // checks the certifier
                } catch (const crng::CryptoException& e) {
                    mismatch = std::string("the issued certificate is not valid: ") + e.what();
                    return false;
                }
                // The private half added below comes from the sign-up key; were the public halves
                // different, the result would be a key pair that does not match.
                if (key->exportRawPubKey() != signupKey->exportRawPubKey()) {
                    mismatch = "the issued certificate is not for the sign-up key";
                    return false;
                }
                // The id inside the certificate must agree with the one announced beside it,
                // otherwise the session would log in under an id its certificate does not bear.
                if (key->getSubId() != id.raw) {
                    mismatch = "the issued certificate does not carry the confirmed id";
                    return false;
                }
                Bytes priv = signupKey->exportRawPrivate();
                key->setPrivate(priv, 0);
                std::fill(priv.begin(), priv.end(), 0);
                // Reached only with a certified record joined to its private key; stateLock, which
                // completeSignup requires, is held by the caller.
                c.completeSignup(id, key);
                return true;
            } catch (const crng::CryptoException& e) {
                Connection::Log().e(tag, " ", e);
                rethrowWrapped(App ? std::string("oops") : std::string(e.what()));
            }
        }
    };
};

// ---- construction ----

Connection::Connection(std::shared_ptr<DataProvider> dp, SocketeerTimings timings,
                       std::shared_ptr<qorvel::commons::qvClock> clock)
    : dataProvider(dp),
      gClock(clock ? std::move(clock) : qorvel::commons::qvClock::system()),
      cbEmpty(std::make_shared<VelmorCallbacks::Empty>()),
      cb(cbEmpty),
      cfg(dp) {
    using S = States;
    // The state objects are built once and live as long as the connection, which is why plain
    // Handler pointers can be passed around. Each keeps a reference to the connection, still under
    // construction here, so their constructors must do no more than store it.
    NOT_CONNECTING = std::make_unique<S::Plain>(*this, "NOT_CONNECTING");
    SHUTDOWN = std::make_unique<S::Plain>(*this, "SHUTDOWN");
    IDLE = std::make_unique<S::Plain>(*this, "IDLE");
    AUTHENTICATED = std::make_unique<S::Authenticated>(*this, "AUTHENTICATED");
    WAITING_FOR_AUTH_APP_RESP = std::make_unique<S::WaitingForAuth<PktAuthAppReq, PktAuthAppResp>>(
        *this, "WAITING_FOR_AUTH_APP_RESP",
        "WAITING_FOR_AUTH_APP_RESP.onStateEnter() :: Error signing cookie => ");
    WAITING_FOR_SIGNUP_APP_RESP =
        std::make_unique<S::WaitingForSignup<PktSignupAppReq, PktSignupAppResp, true>>(
            *this, "WAITING_FOR_SIGNUP_APP_RESP");
    WAITING_FOR_SIGNUP_APP_CONFIRM_RESP = std::make_unique<
        S::WaitingForConfirm<PktSignupAppConfirmReq, PktSignupAppConfirmResp, true>>(
        *this, "WAITING_FOR_SIGNUP_APP_CONFIRM_RESP");
    WAITING_FOR_AUTH_API_RESP = std::make_unique<S::WaitingForAuth<PktAuthApiReq, PktAuthApiResp>>(
        *this, "WAITING_FOR_AUTH_API_RESP", "signing cookie => ");
    WAITING_FOR_SIGNUP_API_RESP =
        std::make_unique<S::WaitingForSignup<PktSignupApiReq, PktSignupApiResp, false>>(
            *this, "WAITING_FOR_SIGNUP_API_RESP");
    WAITING_FOR_SIGNUP_API_CONFIRM_RESP = std::make_unique<
        S::WaitingForConfirm<PktSignupApiConfirmReq, PktSignupApiConfirmResp, false>>(
        *this, "WAITING_FOR_SIGNUP_API_CONFIRM_RESP");
    WAITING_FOR_WELCOME = std::make_unique<S::WaitingForWelcome>(*this, "WAITING_FOR_WELCOME");
    // Has to follow the creation of the states, as it points at one of them. From here on handler
    // is never null, which the dispatcher relies on.
    handler = NOT_CONNECTING.get();
    resetConnection();
    // The owner passed is empty because no shared_ptr to this object exists while its constructor
    // runs, so it cannot refer to itself yet.
    gSocket = Socketeer::create(std::weak_ptr<SocketeerOwner>(), false, timings, gClock);
}

// ---- handlers of the authenticated state ----

void Connection::onPkt(int64_t, const std::shared_ptr<PktDeliveryReport>& p) {
    // A report without a recipient cannot be matched to a written message and skips this step.
    if (const auto to = p->getToId()) {
        // The server has read the reported message.
        qvLockGuard lk(messageLock);
        // Messages are found by recipient and message id together: a report on message 12 to
        // recipient 7 marks the entry {7, 12} and no other. Finding none is normal, as the map is
        // bounded and takeMessageLost removes entries.
        if (auto it = writtenMessages.find({to->raw, p->getMsgId()}); it != writtenMessages.end())
            it->second.read = true;
    }
    // After our close_notify nothing can be written: the report is taken unacknowledged.
    if (gSocket->isOutputEnded()) {
        callbacks()->onDelivery(p);
        return;
    }
    try {
        // The acknowledgement repeats sender and recipient as they stand in the report, without
        // swapping them, and carries the message id as msgSeq. An id the report lacks is sent as
        // null.
        PktDeliveryReportAck ack;
        auto from = p->getFromId();
        auto to = p->getToId();
        ack.fromSubCertId.set(from ? std::optional<int64_t>(from->raw) : std::nullopt);
        ack.toSubCertId.set(to ? std::optional<int64_t>(to->raw) : std::nullopt);
        ack.msgSeq.set(p->getMsgId());
        // A failure to send is caught below, so the application hears of the delivery whether or
        // not the acknowledgement went out.
        send(ack);
    } catch (const PacketSendException& e) {
        if (!gSocket->isOutputEnded())  // else closed in order meanwhile: as above
            Log().e("Unable to send dlr acknowledgement.", e);
    }
    callbacks()->onDelivery(p);
}

void Connection::onPkt(int64_t, const std::shared_ptr<PktDeliveryReportAck>& p) {
    // callbacks() returns a shared_ptr, which keeps the receiver alive until the call is over even
    // if another thread replaces it meanwhile.
    callbacks()->onDeliveryReportAck(p);
}

void Connection::onPkt(int64_t, const std::shared_ptr<PktMessage>& p) {
    callbacks()->onMessage(p);
}

void Connection::onPkt(int64_t, const std::shared_ptr<PktSendMessageResp>& p) {
    callbacks()->onSendMessageResp(p);
}

namespace {
// The digits of a phone number: a "+", blanks or dashes written with it do not count.
std::string phoneDigits(std::string_view number) {
    // "+1 555-01" and "155501" both give "155501". Leading zeros are kept, so "00155501" is a
    // different number from "+155501".
    std::string digits;
    for (const char ch : number)
        if (ch >= '0' && ch <= '9')
            digits += ch;
    return digits;
}

// True when certified information names no phone number or another one than the number asked
// for: the answer is for someone else (another handset, the sender's own identity).
bool infoIsForAnotherNumber(const std::optional<Bytes>& info, const std::string& phoneNum) {
    // A record without certified information cannot show that it belongs to the number, so it
    // counts as someone else's.
    if (!info)
        return true;
    try {
        const auto certInfo = CertInfo::fromBytes_CertInfo(*info);
        if (!certInfo || !certInfo->phoneNum.isSet())
            return true;
        const std::string certified = phoneDigits(*certInfo->phoneNum.get());
        // The test for empty matters when neither side contains a digit: two empty strings would
        // otherwise compare as equal.
        return certified.empty() || certified != phoneDigits(phoneNum);
    } catch (const std::exception&) {
        return true;  // certified information that is no CertInfo names no number
    }
}

// Why the record of an answer is not the one asked for, or nothing: it names another id than
// the one it was announced under, or (asked by phone number) another number. The record is
// parsed once, its certifier checked once. A record that does not parse is passed on as it is:
// its readers refuse it.
std::optional<std::string> recordMismatch(const Bytes& cert, const crng::SubCertId& id,
                                          const std::optional<std::string>& phoneNum) {
    // An optional, so that the key can be built inside the try and still be used after it.
    std::optional<crng::Crng25519::Key> key;
    try {
        key.emplace(std::span<const uint8_t>(cert));
    } catch (const std::exception&) {
        return std::nullopt;  // not parsed here: its readers refuse it (see above)
    }
    // The returned word completes the caller's message, "certificate is for another id". The id is
    // tested first, so a record wrong in both respects is reported as "id".
    if (key->getSubId() != id.raw)
        return "id";
    // Skipped for answers to a request by id, where no number was asked for.
    if (phoneNum && infoIsForAnotherNumber(key->getInfo(), *phoneNum))
        return "number";
    return std::nullopt;
}

// Reports a certificate answer. settle runs once before anything is reported, with the answer
// when it is a good one: what it keeps or stores is in place before the waiter hears of it.
template <class P, class Settle>
void certificateAnswer(const log2::LogBind& log, VelmorCallbacks& cb, const P& p, const char* text,
                       const std::optional<std::string>& phone, const Settle& settle) {
    const auto code = p.responseCode.get();
    log.d("cert", text + (code ? std::to_string(*code) : std::string("null")));
    if (!code || *code != 0) {
        // Also called for a refused answer, with nothing to keep: the refusal may be the last
        // answer awaited, and the good ones collected before it must then be stored.
        settle(std::nullopt);
        cb.onCertificateResponseError(phone, static_cast<int32_t>(code.value_or(0)),
                                      optionalValue(p.errorMessage).value_or(""));
        return;
    }
    if (!p.subcertid.isSet() || !p.cert.isSet()) {
        settle(std::nullopt);
        return;
    }
    const crng::SubCertId id(*p.subcertid.get());
    const Bytes cert = *p.cert.get();
    // The server's code was 0 here, so a record for somebody else is reported with the local
    // server error code instead.
    if (const auto mismatch = recordMismatch(cert, id, phone)) {
        log.w("cert",
              "certificate answer carries a record for another " + *mismatch + "; not stored");
        settle(std::nullopt);
        cb.onCertificateResponseError(phone, ERR::SERVER_ERROR.getCode(),
                                      "certificate is for another " + *mismatch);
        return;
    }
    // Has to come before the callback, which may lead the application to look up the certificate
    // or end the run.
    settle(DataProvider::CertAnswer{id, cert, phone});
    cb.onCertificateRsponse(id, cert, phone);
}
}  // namespace

// The answers are kept and stored together once the last awaited one is in, good or refused,
// before it is reported: the messages to the numbers answered before it go out without waiting
// for the disk, and a run that ends once the last is reported finds them stored.
void Connection::onPkt(int64_t, const std::shared_ptr<PktGetCertPhoneResp>& p) {
    const std::optional<std::string> phone = optionalValue(p->phoneNum);
    // Stays false for an answer that names no number, so such an answer never triggers the saving.
    bool last = false;
    // The number is taken off the awaited list here, so a second answer for the same number finds
    // nothing and is dropped before any callback.
    if (phone && !phone->empty() && !takeAwaitedCert(*phone, last)) {
        Log().d("cert", "certificate answer for " + *phone + ", not asked for; dropped");
        return;
    }
    // With A and B awaited, a good answer for A is kept and reported at once. If B is then
    // refused, settle gets nothing but last is true: A is stored, and after that B's error is
    // reported.
    certificateAnswer(Log(), *callbacks(), *p, " PktGetCertPhoneResp response code = ", phone,
                      [&](std::optional<DataProvider::CertAnswer> a) {
                          if (a && phone && !phone->empty()) {  // else matches no request
                              // Released before saveCertAnswers is called: saving takes
                              // certSaveLock ahead of certLock, so still holding certLock there
                              // would reverse the order.
                              qvLockGuard lk(certLock);
                              unsavedCerts.push_back(std::move(*a));
                          }
                          if (last)
                              saveCertAnswers();
                      });
}

void Connection::onPkt(int64_t, const std::shared_ptr<PktGetCertSubidResp>& p) {
    // Answers by id are not matched against a list of requests and not collected: a good one is
    // stored straight away, before it is reported.
    certificateAnswer(Log(), *callbacks(), *p,
                      " PktGetCertSubidResp response code = ", std::nullopt,
                      [&](const std::optional<DataProvider::CertAnswer>& a) {
                          if (!a)
                              return;
                          // recordMismatch lets through a record that does not parse, so the
                          // certifier's signature is checked here before the store is touched.
                          if (certifiedRecord(a->cert))
                              dataProvider->certAnswerSave(a->id, a->cert, std::nullopt);
                          else
                              Log().w("cert", "certificate answer for " + a->id.toString() +
                                                  " is not signed by the certifier; not stored");
                      });
}

void Connection::onPkt(int64_t, const std::shared_ptr<PktPresenceResp>& p) {
    // Both ids and the state are required, and a missing one throws before the callback is
    // reached. Phone and e-mail are passed on as nothing when absent, and a missing staleSeconds
    // counts as 0.
    const crng::SubOnlyId s(required(p->subonlyid, "subonlyid"));
    const crng::SubCertId id(required(p->subcertid, "subcertid"));
    const PresenceState state = presenceStateFromInt(required(p->state, "state"));
    callbacks()->onPresenceResponse(s, id, state, optionalValue(p->phone), optionalValue(p->email),
                                    optionalValue(p->staleSeconds).value_or(0));
}

}  // namespace norvane::client
