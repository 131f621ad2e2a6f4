/*
 * Serves one client connection over TLS, from the welcome to the close. The read loop splits the
 * incoming bytes into frames, and each is decoded or kept raw through one of two type tables, then
 * handed to its handler in order of arrival. Login state gates certificate lookups and messages. A
 * message that passes the checks is either opened here on behalf of a listed handset or relayed to
 * another identity through the shared router. Handlers don't end the connection directly: they
 * throw or set a flag, and the loop acts on it after the handler returns.
 */
#include "PlatformSession.h"

#include "commons/qvClock.h"
#include "commons/qvLifetime.h"

#include <openssl/rand.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>

#include "FrameLog.h"
#include "JsonLineFile.h"
#include "MessageRouter.h"
#include "PlatformMessage.h"
#include "PlatformStore.h"
#include "client/ERR.h"
#include "client/MsgBody.h"
#include "client/MsgEnvelope.h"
#include "client/PktAuthApiReq.h"
#include "client/PktAuthApiResp.h"
#include "client/PktDeliveryReport.h"
#include "client/PktDeliveryReportAck.h"
#include "client/PktGetCertPhoneReq.h"
#include "client/PktGetCertPhoneResp.h"
#include "client/PktGetCertSubidReq.h"
#include "client/PktGetCertSubidResp.h"
#include "client/PktMessage.h"
#include "client/PktPingPong.h"
#include "client/PktSendMessageReq.h"
#include "client/PktSendMessageResp.h"
#include "client/PktSignupApiConfirmReq.h"
#include "client/PktSignupApiConfirmResp.h"
#include "client/PktSignupApiReq.h"
#include "client/PktSignupApiResp.h"
#include "client/PktWelcome.h"
#include "client/TAG.h"
#include "crng/Crng25519.h"
#include "crng/CrngPacket.h"
#include "crng/CryptoException.h"
#include "ostrel/OstrelTool.h"

#include <nlohmann/json.hpp>

namespace norvane::devplatform {

using namespace norvane::client;
using ostrel::OstrelTool;
using Json = nlohmann::json;

namespace {

constexpr int32_t kProtocolVersion = 1;
constexpr size_t kCookieBytes = 32;
constexpr size_t kReadChunk = 16384;
// Longest header that can still start a frame: a 10-byte type, the element type, a 4-byte length.
constexpr size_t kMaxHeader = 16;

// Gives the decoders of all packet classes one signature, so that the route table can hold them
// side by side. The handler paired with it casts the result back to P.
template <class P>
std::shared_ptr<VelmorPacket> decodeAs(std::span<const uint8_t> frame) {
    return ostrel::Node::fromBytes_Node<P>(frame);
}

// The value of a field the request cannot do without.
template <class F>
auto need(const F& field, const char* name) {
    // The throw reaches handle(), which logs the connection as refused and closes it. A field read
    // through here is therefore one whose absence ends the session instead of producing an error
    // answer.
    if (!field.isSet())
        throw std::runtime_error(std::string(name) + " missing");
    return *field.get();
}

// For fields whose absence is answered rather than punished: the fallback is passed on, and the
// code that receives it picks the result code. Returns a copy, as need() does.
template <class F>
auto valueOr(const F& field, decltype(*field.get()) fallback) {
    return field.isSet() ? *field.get() : fallback;
}

// Also the length of the trailer that onDeliveryReport cuts off a frame, so the check in signedBy
// and that slice must use the same value.
constexpr size_t kSignatureBytes = 64;

// True when sig is the Ed25519 signature of data by the holder of pub.
bool signedBy(const std::vector<uint8_t>& pub, std::span<const uint8_t> data,
              std::span<const uint8_t> sig) {
    // Sizes are checked before the key is touched, so an empty key or a short signature is simply
    // a failed check and not an error.
    if (pub.size() != 32 || sig.size() != kSignatureBytes)
        return false;
    crng::Crng25519::Key key(128);
    key.setPublicEd(pub, 0);
    try {
        return key.verify(data, 0, static_cast<int32_t>(data.size()), sig, 0);
    } catch (const crng::CryptoException&) {
        return false;  // a signature that cannot be checked does not check
    }
}

}  // namespace

// Each row pairs a decoder with a handler that does an unchecked static_cast to the decoder's
// packet class. Changing one without the other makes the cast undefined behaviour. takeIn stores
// pointers to rows in Inbound, which works because the table is built once and stays unchanged.
const std::vector<PlatformSession::Route>& PlatformSession::routes() {
    static const qorvel::commons::qvProcessLifetime<const std::vector<Route>> table(
        std::vector<Route>{
            {TAG::PING_PONG, decodeAs<PktPingPong>, &PlatformSession::onPing},
            {TAG::AUTH_API_REQ, decodeAs<PktAuthApiReq>, &PlatformSession::onLogin},
            {TAG::SIGNUP_API_REQ, decodeAs<PktSignupApiReq>, &PlatformSession::onSignup},
            {TAG::SIGNUP_API_CONFIRM_REQ, decodeAs<PktSignupApiConfirmReq>,
             &PlatformSession::onConfirm},
            {TAG::GET_CERT_PHONE_REQ, decodeAs<PktGetCertPhoneReq>,
             &PlatformSession::onCertByPhone},
            {TAG::GET_CERT_SUBID_REQ, decodeAs<PktGetCertSubidReq>, &PlatformSession::onCertById},
            {TAG::SEND_MESSAGE_REQ, decodeAs<PktSendMessageReq>, &PlatformSession::onSendMessage},
            {TAG::DELIVERY_REPORT_ACK, decodeAs<PktDeliveryReportAck>,
             &PlatformSession::onDeliveryAck},
            // Presence (38) is not served: logged and ignored like every type without a route.
        });
    return *table;
}

// Types whose handlers need the exact bytes received: their signatures cover a stretch of the
// frame, and relayed frames go on unaltered. takeIn looks here before routes(), so a type listed
// in both would be handled raw.
const std::vector<PlatformSession::RawRoute>& PlatformSession::rawRoutes() {
    static const qorvel::commons::qvProcessLifetime<const std::vector<RawRoute>> table(
        std::vector<RawRoute>{
            {TAG::MESSAGE, &PlatformSession::onMessage, "message"},
            {TAG::DELIVERY_REPORT, &PlatformSession::onDeliveryReport, "delivery report"},
        });
    return *table;
}

PlatformSession::PlatformSession(uint64_t id, SSL* ssl, SessionContext& context)
    : id_(id), ssl_(ssl), ctx_(context), cookie_(kCookieBytes) {
    // The cookie is what a login has to sign. Drawing it before the eventfd is opened means that a
    // failure here leaves no descriptor behind.
    if (RAND_bytes(cookie_.data(), static_cast<int>(cookie_.size())) != 1)
        throw std::runtime_error("no random bytes for the cookie");
    // Non-blocking, so that draining it in waitForInput returns at once when the counter is
    // already zero.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0)
        throw std::runtime_error("no eventfd for the connection");
}

// onLogin gave the router this descriptor with attach. Once closed, its number can be reused for
// something unrelated, which a late wake-up would then write to.
PlatformSession::~PlatformSession() {
    ctx_.router.detach(id_);  // before the eventfd goes
    ::close(wake_);
}

// Runs the connection to its end and returns when it is over, for whatever reason. Each round
// parses what is buffered, answers it, sends queued frames, waits, and reads once.
void PlatformSession::run() {
    // The cookie goes out first because the client can't log in without it: onLogin verifies a
    // signature over exactly these bytes.
    PktWelcome welcome;
    welcome.version.set(kProtocolVersion);
    welcome.cookie.set(cookie_);
    welcome.pubkey.set(ctx_.serverPubKey);
    welcome.certHash.set(ctx_.certHash);
    welcome.nsecTime.set(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count());
    send(welcome);
    if (!ctx_.afterWelcome.empty())
        sendFrame(ctx_.afterWelcome, "after the welcome");

    // Holds received bytes not yet consumed, possibly ending in part of a frame. A frame longer
    // than one chunk grows here over several reads.
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> chunk(kReadChunk);
    while (!writeFailed_) {
        // Every whole frame read so far is logged before any is answered: the log shows what
        // arrived together. A bad frame ends the connection once those before it are answered.
        size_t used = 0;
        bool close = false;
        // These entries hold spans into buffer, so buffer must not change until all of them have
        // been handled.
        std::vector<Inbound> frames;
        for (;;) {
            std::span<const uint8_t> avail(buffer.data() + used, buffer.size() - used);
            if (avail.empty())
                break;
            const int32_t size = OstrelTool::packetSize(
                avail, static_cast<int32_t>(std::min<size_t>(avail.size(), INT32_MAX)));
            // An incomplete header is normal while few bytes are there. With more than 16 bytes at
            // hand even the longest header would be complete, so "insufficient" then means that it
            // will never parse.
            if (size == OstrelTool::MALFORMED ||
                (size == OstrelTool::INSUFFICIENT && avail.size() > kMaxHeader)) {
                ctx_.log.raw(id_, true, avail.first(std::min(avail.size(), kMaxHeader)),
                             "malformed frame header; closing");
                close = true;
                break;
            }
            if (size == OstrelTool::INSUFFICIENT)
                break;
            // Checked on the announced size, before the body has arrived. With a limit of 1000, a
            // header announcing 5000 bytes closes the connection at once instead of letting buffer
            // grow to 5000.
            if (static_cast<size_t>(size) > ctx_.maxFrameBytes) {
                ctx_.log.event(
                    id_, "frame of " + std::to_string(size) + " bytes is over the limit; closing");
                close = true;
                break;
            }
            // The header is whole but the body is not: keep the bytes and read on.
            if (static_cast<size_t>(size) > avail.size())
                break;
            Inbound in;
            if (!takeIn(avail.first(static_cast<size_t>(size)), in)) {
                close = true;
                break;
            }
            frames.push_back(std::move(in));
            used += static_cast<size_t>(size);
        }
        // Answers go out in order of arrival. Any return in this loop drops the later frames of
        // the batch unanswered, though they are already in the log.
        for (const Inbound& in : frames) {
            if (!handle(in))
                return;
            if (writeFailed_)
                return;
            if (closeAfterAnswer_) {
                ctx_.log.event(id_, "closing after an answer");
                return;
            }
        }
        if (close)
            return;
        // Removes the handled frames and keeps the start of the next one. With 150 bytes buffered
        // and a first frame of 100, used is 100 and the remaining 50 move to the front.
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
        // Done after the whole batch, so relayed frames never fall between a request and its
        // answer, and before waiting, so that they don't sit until the client next sends.
        sendQueued();
        if (writeFailed_)
            return;
        if (!waitForInput())
            return;
        // waitForInput also returns when only the eventfd fired. Reading then could block on a
        // silent client and hold up the queued frames, so the socket is asked once more, without
        // waiting.
        if (SSL_pending(ssl_) == 0) {
            pollfd ready{SSL_get_fd(ssl_), POLLIN, 0};
            if (::poll(&ready, 1, 0) <= 0)
                continue;  // woken for queued frames only
        }
        const int n = SSL_read(ssl_, chunk.data(), static_cast<int>(chunk.size()));
        if (n <= 0) {
            const int err = SSL_get_error(ssl_, n);
            ctx_.log.event(
                id_, err == SSL_ERROR_ZERO_RETURN ? "closed by the client" : "connection ended");
            return;
        }
        buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
    }
}

// True when there is something to do, either input from the client or frames queued by other
// connections; false when the connection should end. The caller has to find out which of the two
// it was.
bool PlatformSession::waitForInput() {
    // Bytes that OpenSSL has already decrypted no longer show on the socket, so poll could wait
    // for data that is in fact already here.
    if (SSL_pending(ssl_) > 0)
        return true;
    for (;;) {
        pollfd fds[2] = {{SSL_get_fd(ssl_), POLLIN, 0}, {wake_, POLLIN, 0}};
        // The timeout starts anew on each call, so a wake-up for queued frames counts as activity
        // as much as client input does.
        const int n = ::poll(fds, 2, ctx_.idleTimeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ctx_.log.event(id_, "poll failed; closing");
            return false;
        }
        if (n == 0) {
            ctx_.log.event(id_, "idle for too long; closing");
            return false;
        }
        // One read resets the counter to zero, however many wake-ups it gathered. Left unread, it
        // would make every later poll return immediately and turn the loop into a busy one.
        if ((fds[1].revents & POLLIN) != 0) {
            uint64_t count = 0;
            while (::read(wake_, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        // Also reached on a hang-up or socket error; the read that follows then reports the end.
        return true;
    }
}

void PlatformSession::sendQueued() {
    // A peer that has already closed would swallow what is written now: leave the frames queued,
    // so that the read loop sees the end and detach hands them back to the held ones.
    pollfd peer{SSL_get_fd(ssl_), POLLRDHUP, 0};
    if (::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
        return;
    // Frames are taken from the router only after the check above, since from here on this session
    // is responsible for them.
    for (const auto& frame : ctx_.router.take(id_)) {
        sendFrame(frame, "relayed");
        if (writeFailed_)
            return;
    }
}

bool PlatformSession::takeIn(std::span<const uint8_t> frame, Inbound& in) {
    in.frame = frame;
    const int64_t type = OstrelTool::packetTag(frame);
    const auto& raw = rawRoutes();
    auto special =
        std::find_if(raw.begin(), raw.end(), [&](const RawRoute& r) { return r.type == type; });
    // Raw frames are not decoded here, so a malformed message or report doesn't close the
    // connection; its handler refuses or ignores it later.
    if (special != raw.end()) {
        ctx_.log.raw(id_, true, frame, special->note);
        in.raw = &*special;
        return true;
    }
    const auto& table = routes();
    auto route =
        std::find_if(table.begin(), table.end(), [&](const Route& r) { return r.type == type; });
    if (route == table.end()) {
        ctx_.log.raw(id_, true, frame, "not served; ignored");
        return true;
    }
    try {
        in.packet = route->decode(frame);
    } catch (const std::exception& e) {
        ctx_.log.raw(id_, true, frame, std::string("malformed (") + e.what() + "); closing");
        return false;
    }
    // Logged from the decoded packet, so this comes after decoding; the branches above that have
    // no packet log the bytes.
    ctx_.log.frame(id_, true, *in.packet);
    in.route = &*route;
    return true;
}

// False ends the connection. An error answer such as a failed login still returns true: only an
// exception from a decoded packet's handler closes here.
bool PlatformSession::handle(const Inbound& in) {
    if (in.raw != nullptr) {
        (this->*in.raw->handle)(in.frame);
        return true;
    }
    if (in.route == nullptr)
        return true;  // not served
    try {
        (this->*in.route->handle)(*in.packet);
    } catch (const std::exception& e) {
        ctx_.log.event(id_, std::string("refused (") + e.what() + "); closing");
        return false;
    }
    return true;
}

// Failure is kept in writeFailed_ and not thrown, so a handler runs on after it; run() looks at
// the flag once the handler is back.
void PlatformSession::send(VelmorPacket& packet) {
    const std::vector<uint8_t> bytes = packet.toBytes();
    ctx_.log.frame(id_, false, packet);
    if (!writeAll(bytes)) {
        writeFailed_ = true;
        ctx_.log.event(id_, "write failed");
    }
}

// Writes bytes that are already a complete frame, as they are. Relayed messages need this, because
// encoding them again could alter what their signature covers.
void PlatformSession::sendFrame(std::span<const uint8_t> frame, std::string_view note) {
    ctx_.log.raw(id_, false, frame, note);
    if (!writeAll(frame)) {
        writeFailed_ = true;
        ctx_.log.event(id_, "write failed");
    }
}

// SSL_write takes an int length, so each call is capped at 1 MiB. A frame of 2,500,000 bytes is
// offered as 1,048,576, then 1,048,576, then 402,848, provided each call accepts all it is
// offered.
bool PlatformSession::writeAll(std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const int n = SSL_write(ssl_, bytes.data() + done,
                                static_cast<int>(std::min<size_t>(bytes.size() - done, 1u << 20)));
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Answers with a fresh packet and needs no login; nothing of the ping is read.
void PlatformSession::onPing(VelmorPacket&) {
    PktPingPong pong;
    send(pong);
}

// Logs in by proof of key: the client signs this connection's cookie, and the stored public key of
// the claimed subid must verify it. The cookie is random per connection, so a signature recorded
// on one is of no use on another.
void PlatformSession::onLogin(VelmorPacket& packet) {
    auto& req = static_cast<PktAuthApiReq&>(packet);
    const int64_t subid = need(req.subid, "subid");
    const std::vector<uint8_t> sig = need(req.signature, "signature");
    int32_t code = ERR::AUTH_FAIL.getCode();
    // An unknown subid and a wrong signature give the same code, so the answer doesn't tell which
    // it was.
    if (auto pub = ctx_.store.identityPublicKey(subid); pub && signedBy(*pub, cookie_, sig))
        code = ERR::OK.getCode();
    if (code == ERR::OK.getCode()) {
        authenticated_ = subid;
        ctx_.router.attach(id_, subid, wake_);  // held frames follow the answer
    } else {
        // A failed attempt also undoes an earlier login on this connection, and the router stops
        // treating it as that identity's.
        authenticated_.reset();
        ctx_.router.detach(id_);
    }
    PktAuthApiResp resp;
    resp.responseCode.set(code);
    resp.errorMessage.set(ERR::msgFromCode(code));
    send(resp);
}

// Unset fields reach the store as empty values, and its code and message become the answer. The
// request cookie is returned only on success; onConfirm takes one back with the authentication
// code.
void PlatformSession::onSignup(VelmorPacket& packet) {
    auto& req = static_cast<PktSignupApiReq&>(packet);
    std::vector<uint8_t> cookie;
    std::string message;
    const int32_t code = ctx_.store.beginSignup(
        valueOr(req.email, std::string()), valueOr(req.language, std::string()),
        valueOr(req.pubKey, std::vector<uint8_t>()), cookie, message);
    PktSignupApiResp resp;
    resp.responseCode.set(code);
    resp.errorMessage.set(message);
    if (code == ERR::OK.getCode())
        resp.requestCookie.set(cookie);
    send(resp);
}

void PlatformSession::onConfirm(VelmorPacket& packet) {
    auto& req = static_cast<PktSignupApiConfirmReq&>(packet);
    IssuedCertificate issued;
    std::string message;
    const int32_t code = ctx_.store.confirmSignup(
        valueOr(req.requestCookie, std::vector<uint8_t>()), valueOr(req.authCode, std::string()),
        valueOr(req.certInfo, std::vector<uint8_t>()), issued, message);
    PktSignupApiConfirmResp resp;
    resp.responseCode.set(code);
    resp.errorMessage.set(message);
    // issued is read only on success, so a refused confirmation carries neither subid nor
    // certificate.
    if (code == ERR::OK.getCode()) {
        resp.subid.set(issued.subid);
        resp.cert.set(issued.record);
    }
    send(resp);
}

// Answers a lookup by phone number. The number is echoed whenever it was sent, errors included, so
// the client can match the answer to its question.
void PlatformSession::onCertByPhone(VelmorPacket& packet) {
    auto& req = static_cast<PktGetCertPhoneReq&>(packet);
    PktGetCertPhoneResp resp;
    int32_t code = ERR::OK.getCode();
    if (req.phoneNum.isSet())
        resp.phoneNum.set(*req.phoneNum.get());
    if (!authenticated_) {
        code = ERR::NOT_AUTHENTICATED.getCode();
    } else if (!req.phoneNum.isSet() || req.phoneNum.get()->empty()) {
        // When the context supplies its own lookup it replaces the store entirely: a miss there is
        // answered as not found, without a second try in the store.
        code = ERR::PHONE_NUM_INVALID.getCode();
    } else if (auto cert = ctx_.certificateForPhone
                               ? ctx_.certificateForPhone(*req.phoneNum.get(), *authenticated_)
                               : ctx_.store.certificateForPhone(*req.phoneNum.get())) {
        resp.subcertid.set(cert->subid);
        resp.cert.set(cert->record);
    } else {
        code = ERR::SUBCERTID_NOT_FOUND.getCode();
    }
    resp.responseCode.set(code);
    resp.errorMessage.set(ERR::msgFromCode(code));
    send(resp);
    // The follow-up depends on login and on a number being present, not on the lookup's success,
    // so it runs after a "not found" as well.
    if (!ctx_.afterCertificateForPhone || !authenticated_ || !req.phoneNum.isSet())
        return;
    const CertificateFollowUp next =
        ctx_.afterCertificateForPhone(*req.phoneNum.get(), *authenticated_);
    // Answers to questions the client didn't ask, in the same form as a successful lookup.
    for (const auto& [phone, cert] : next.unasked) {
        PktGetCertPhoneResp pushed;
        pushed.responseCode.set(ERR::OK.getCode());
        pushed.errorMessage.set(ERR::msgFromCode(ERR::OK.getCode()));
        pushed.phoneNum.set(phone);
        pushed.subcertid.set(cert.subid);
        pushed.cert.set(cert.record);
        send(pushed);
    }
    // run() sees this after the handler returns, so the answer and the pushed certificates are
    // written before the connection closes.
    closeAfterAnswer_ = next.close;
}

// Unlike the phone lookup, a request without a subid closes the connection. The subid and any
// cookie are echoed even when the answer is an error.
void PlatformSession::onCertById(VelmorPacket& packet) {
    auto& req = static_cast<PktGetCertSubidReq&>(packet);
    const int64_t subid = need(req.subid, "subid");
    PktGetCertSubidResp resp;
    int32_t code = ERR::OK.getCode();
    resp.subcertid.set(subid);
    if (req.cookie.isSet())
        resp.cookie.set(*req.cookie.get());
    if (!authenticated_) {
        code = ERR::NOT_AUTHENTICATED.getCode();
    } else if (auto cert = ctx_.store.certificateForId(subid)) {
        resp.cert.set(cert->record);
    } else {
        code = ERR::SUBCERTID_NOT_FOUND.getCode();
    }
    resp.responseCode.set(code);
    resp.errorMessage.set(ERR::msgFromCode(code));
    send(resp);
}

// A message sent this way gets no response packet: the client sees a delivery report, or nothing.
// A refusal shows only in the log and the rejected file.
void PlatformSession::onMessage(std::span<const uint8_t> frame) {
    // Called before the message is judged, so the extra frames and the close apply to refused
    // messages too.
    const MessageFollowUp next = ctx_.beforeMessage ? ctx_.beforeMessage() : MessageFollowUp{};
    Verdict v = accept(frame);
    if (!v.report.empty())
        sendFrame(v.report, "delivery report");
    for (const auto& extra : next.frames)
        if (!writeFailed_)
            sendFrame(extra, "after the message");
    closeAfterAnswer_ = next.close;
}

// Same checks as onMessage, but the message is wrapped in a request and the verdict is answered. A
// missing message becomes an empty one, which accept judges like any other.
void PlatformSession::onSendMessage(VelmorPacket& packet) {
    auto& req = static_cast<PktSendMessageReq&>(packet);
    const std::vector<uint8_t> message = valueOr(req.message, std::vector<uint8_t>());
    Verdict v = accept(message);
    PktSendMessageResp resp;
    resp.responseCode.set(v.code);
    resp.errorMessage.set(v.code == ERR::OK.getCode() ? ERR::OK.getMsg() : v.reason);
    if (req.requestId.isSet())
        resp.requestId.set(*req.requestId.get());
    resp.messageId.set(v.msgId);
    resp.subCertId.set(v.toId);
    // The response precedes the report, so the client learns the message id before a report
    // mentions it.
    send(resp);
    if (!v.report.empty())
        sendFrame(v.report, "delivery report");
}

// Records a refusal and builds its verdict. m is null when the message was not parsed; the ids are
// then absent from the record and stay at their defaults in the verdict.
PlatformSession::Verdict PlatformSession::refuse(int32_t code, std::string reason,
                                                 std::span<const uint8_t> frame,
                                                 const PlatformMessage* m) {
    Json line = {{"time", qorvel::commons::qvClock::system()->currentTimeMillis()},
                 {"connection", id_},
                 {"identity", authenticated_ ? Json(*authenticated_) : Json(nullptr)},
                 {"reason", reason},
                 {"bytes", frame.size()}};
    if (m != nullptr) {
        line["from"] = m->fromId;
        line["to"] = m->toId;
        line["messageId"] = m->msgId;
    }
    ctx_.rejected.append(line);
    ctx_.log.event(id_, "message refused: " + reason);
    Verdict v;
    v.code = code;
    // Moved only now, since the record and the log line above still needed the text.
    v.reason = std::move(reason);
    if (m != nullptr) {
        v.msgId = m->msgId;
        v.toId = m->toId;
    }
    return v;
}

// The one gate for both ways of sending. The order matters: the sender must be logged in, then
// match the from id, then have signed the message, and only then is the recipient looked up, so an
// unproven sender learns nothing about which ids exist.
PlatformSession::Verdict PlatformSession::accept(std::span<const uint8_t> frame) {
    if (!authenticated_)
        return refuse(ERR::NOT_AUTHENTICATED.getCode(), "not logged in", frame, nullptr);
    PlatformMessage m;
    try {
        m = PlatformMessage::parse(frame);
    } catch (const std::invalid_argument& e) {
        return refuse(ERR::SERVER_ERROR.getCode(), e.what(), frame, nullptr);
    }
    // Logged in as 7, a message from 8 is refused here even if 8 really signed it: one identity
    // can't pass on messages for another.
    if (m.fromId != *authenticated_)
        return refuse(ERR::AUTH_FAIL.getCode(), "from id is not the logged-in identity", frame, &m);
    const std::optional<std::vector<uint8_t>> sender = ctx_.store.identityPublicKey(m.fromId);
    if (!sender || !signedBy(*sender, m.signedPart, m.signature))
        return refuse(ERR::AUTH_FAIL.getCode(), "signature does not verify", frame, &m);
    // Handsets come first, so an id that is both a handset and an identity is handled here and not
    // relayed.
    if (auto handset = ctx_.store.listedHandset(m.toId))
        return toHandset(frame, m, *sender, *handset);
    if (ctx_.store.identityPublicKey(m.toId))
        return toIdentity(frame, m);
    return refuse(ERR::SUBCERTID_NOT_FOUND.getCode(), "unknown recipient", frame, &m);
}

// Plays the recipient's part for a listed handset: decrypts with its private key, writes the text
// to the inbox, and returns a delivery report made with the same key. The signature has already
// been verified by accept, hence "verified" in the record.
PlatformSession::Verdict PlatformSession::toHandset(std::span<const uint8_t> frame,
                                                    const PlatformMessage& m,
                                                    const std::vector<uint8_t>& senderPub,
                                                    const HandsetInfo& handset) {
    auto own = crng::Crng25519::Key::fromRawPrivate(handset.privateKey);
    own->subid = handset.subid;
    crng::Crng25519::Key sender(128);
    sender.setPublicEd(senderPub, 0);
    std::shared_ptr<MsgEnvelope> combined;
    try {
        const std::vector<uint8_t> plain =
            crng::CrngPacket::decryptSalt(m.cipher, m.salt, sender, *own);
        std::shared_ptr<MsgEnvelope> inner, body;
        // The inner header is optional; combine then gets a null pointer for it and the decrypted
        // body alone.
        if (!m.innerHdr.empty())
            inner = MsgEnvelope::fromBytes_MsgEnvelope(m.innerHdr);
        body = MsgEnvelope::fromBytes_MsgEnvelope(plain);
        combined = MsgEnvelope::combine(nullptr, inner.get(), body.get());
    } catch (const crng::CryptoException&) {
        own->destroy();
        return refuse(ERR::SERVER_ERROR.getCode(), "cannot decrypt", frame, &m);
    } catch (const std::exception&) {
        own->destroy();
        return refuse(ERR::SERVER_ERROR.getCode(), "content is no message envelope", frame, &m);
    }
    // Asked only after decryption has worked, so a message that couldn't be read doesn't use up
    // its id and can be sent again under the same one.
    if (!ctx_.router.firstSight(m.fromId, m.toId, m.msgId)) {
        own->destroy();
        return refuse(ERR::DUPLICATE_MESSAGE_ID.getCode(), "duplicate message id", frame, &m);
    }
    // Null when the body is of another kind; the inbox entry then has empty content, but the
    // message still counts as delivered.
    auto text = std::dynamic_pointer_cast<MsgBody>(combined->body.get());
    ctx_.inbox.append({{"time", qorvel::commons::qvClock::system()->currentTimeMillis()},
                       {"from", m.fromId},
                       {"to", m.toId},
                       {"phone", handset.phone},
                       {"messageId", m.msgId},
                       {"category", *combined->msgCategory.get()},
                       {"sentDate", *combined->sentDate.get()},
                       {"content", text && text->contents.isSet() ? *text->contents.get() : ""},
                       {"verified", true}});
    ctx_.log.event(id_, "message " + std::to_string(m.msgId) + " delivered to " + handset.phone);

    Verdict v;
    v.msgId = m.msgId;
    v.toId = m.toId;
    // The message is already in the inbox, so a failure here doesn't refuse it. The verdict simply
    // goes back with an empty report, and the callers then send none.
    try {
        const PktMessage read(nullptr, frame);  // ids and message id of the report
        PktDeliveryReport report(*own, read, kDelivered, std::nullopt);
        v.report = report.toBytes();
    } catch (const std::exception& e) {
        ctx_.log.event(id_, std::string("no delivery report: ") + e.what());
    }
    // The report is built from own, so the key can be destroyed only after that. Each earlier exit
    // that follows a failed step destroys it as well.
    own->destroy();
    return v;
}

// Hands the message on unopened. The verdict has no report even on success, because that has to
// come from the recipient, through onDeliveryReport on its own connection.
PlatformSession::Verdict PlatformSession::toIdentity(std::span<const uint8_t> frame,
                                                     const PlatformMessage& m) {
    // The frame is copied because the span points into a read buffer that is reused, while the
    // router may keep the message for longer.
    switch (ctx_.router.relay(m.fromId, m.msgId, m.toId, {frame.begin(), frame.end()})) {
        case MessageRouter::Outcome::Duplicate:
            return refuse(ERR::DUPLICATE_MESSAGE_ID.getCode(), "duplicate message id", frame, &m);
        case MessageRouter::Outcome::Full:
            return refuse(ERR::SERVER_ERROR.getCode(), "too many messages wait for the recipient",
                          frame, &m);
        case MessageRouter::Outcome::Queued:
            ctx_.log.event(id_, "message " + std::to_string(m.msgId) + " relayed to " +
                                    std::to_string(m.toId));
            break;
        case MessageRouter::Outcome::Held:
            ctx_.log.event(
                id_, "message " + std::to_string(m.msgId) + " held for " + std::to_string(m.toId));
            break;
    }
    Verdict v;
    v.msgId = m.msgId;
    v.toId = m.toId;
    return v;
}

// Checks a recipient's report and forwards it to the sender of the reported message. Whatever is
// wrong with it, the report is logged and dropped: no answer is sent and the connection stays
// open.
void PlatformSession::onDeliveryReport(std::span<const uint8_t> frame) {
    auto ignore = [&](const std::string& why) {
        ctx_.log.event(id_, "delivery report ignored: " + why);
    };
    if (!authenticated_)
        return ignore("not logged in");
    std::shared_ptr<PktDeliveryReport> report;
    size_t start = 0;
    try {
        start = PlatformMessage::bodyStart(frame, TAG::DELIVERY_REPORT);
        report = PktDeliveryReport::fromBytes_Specific(nullptr, frame);
    } catch (const std::exception& e) {
        return ignore(std::string("malformed (") + e.what() + ")");
    }
    // The signer named in the report must be the logged-in identity, so that nobody can confirm
    // delivery for someone else.
    if (!report->sigId || report->sigId->raw != *authenticated_)
        return ignore("not signed as the logged-in identity");
    const auto signer = ctx_.store.identityPublicKey(*authenticated_);
    // What is signed lies between the header and the trailing signature. For a frame of 200 bytes
    // whose body starts at 6, that is 200 - 6 - 64 = 130 bytes.
    const std::span<const uint8_t> body =
        frame.subspan(start, frame.size() - start - kSignatureBytes);
    if (!signer || !signedBy(*signer, body, frame.last(kSignatureBytes)))
        return ignore("signature does not verify");
    // The report goes to the sender of the reported message.
    if (!report->fromId || !ctx_.store.identityPublicKey(report->fromId->raw))
        return ignore("the reported message's sender is no identity");
    if (ctx_.router.deliver(report->fromId->raw, {frame.begin(), frame.end()}) ==
        MessageRouter::Outcome::Full)
        return ignore("too many frames wait for the recipient");
}

// Records each acknowledgement, with null for unset fields and even without a login. Forwarding is
// stricter: the from id must be the logged-in one and the recipient a known identity; otherwise
// the record is all that happens.
void PlatformSession::onDeliveryAck(VelmorPacket& packet) {
    auto& ack = static_cast<PktDeliveryReportAck&>(packet);
    auto value = [](const ostrel::Field::Int64& f) {
        return f.isSet() ? Json(*f.get()) : Json(nullptr);
    };
    ctx_.acks.append({{"time", qorvel::commons::qvClock::system()->currentTimeMillis()},
                      {"connection", id_},
                      {"identity", authenticated_ ? Json(*authenticated_) : Json(nullptr)},
                      {"from", value(ack.fromSubCertId)},
                      {"to", value(ack.toSubCertId)},
                      {"messageId", value(ack.msgSeq)}});
    // The sender of a message acknowledges the report of its recipient: an identity gets it.
    if (authenticated_ && ack.fromSubCertId.isSet() && ack.toSubCertId.isSet() &&
        *ack.fromSubCertId.get() == *authenticated_ &&
        ctx_.store.identityPublicKey(*ack.toSubCertId.get()))
        ctx_.router.deliver(*ack.toSubCertId.get(), ack.toBytes());
}

}  // namespace norvane::devplatform
