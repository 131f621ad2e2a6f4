#include "PlatformSession.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

#include "FrameLog.h"
#include "PlatformStore.h"
#include "client/ERR.h"
#include "client/PktAuthApiReq.h"
#include "client/PktAuthApiResp.h"
#include "client/PktGetCertPhoneReq.h"
#include "client/PktGetCertPhoneResp.h"
#include "client/PktGetCertSubidReq.h"
#include "client/PktGetCertSubidResp.h"
#include "client/PktPingPong.h"
#include "client/PktSignupApiConfirmReq.h"
#include "client/PktSignupApiConfirmResp.h"
#include "client/PktSignupApiReq.h"
#include "client/PktSignupApiResp.h"
#include "client/PktWelcome.h"
#include "client/TAG.h"
#include "crng/Crng25519.h"
#include "crng/CryptoException.h"
#include "ostrel/OstrelTool.h"

namespace norvane::devplatform {

using namespace norvane::client;
using ostrel::OstrelTool;

namespace {

constexpr int32_t kProtocolVersion = 1;
constexpr size_t kCookieBytes = 32;
constexpr size_t kReadChunk = 16384;
// Longest header that can still start a frame: a 10-byte type, the element type, a 4-byte length.
constexpr size_t kMaxHeader = 16;

template <class P>
std::shared_ptr<VelmorPacket> decodeAs(std::span<const uint8_t> frame) {
  return ostrel::Node::fromBytes_Node<P>(frame);
}

// The value of a field the request cannot do without.
template <class F>
auto need(const F& field, const char* name) {
  if (!field.isSet()) throw std::runtime_error(std::string(name) + " missing");
  return *field.get();
}

template <class F>
auto valueOr(const F& field, decltype(*field.get()) fallback) {
  return field.isSet() ? *field.get() : fallback;
}

}  // namespace

const std::vector<PlatformSession::Route>& PlatformSession::routes() {
  static const std::vector<Route>* table = new std::vector<Route>{
      {TAG::PING_PONG, decodeAs<PktPingPong>, &PlatformSession::onPing},
      {TAG::AUTH_API_REQ, decodeAs<PktAuthApiReq>, &PlatformSession::onLogin},
      {TAG::SIGNUP_API_REQ, decodeAs<PktSignupApiReq>, &PlatformSession::onSignup},
      {TAG::SIGNUP_API_CONFIRM_REQ, decodeAs<PktSignupApiConfirmReq>, &PlatformSession::onConfirm},
      {TAG::GET_CERT_PHONE_REQ, decodeAs<PktGetCertPhoneReq>, &PlatformSession::onCertByPhone},
      {TAG::GET_CERT_SUBID_REQ, decodeAs<PktGetCertSubidReq>, &PlatformSession::onCertById},
      // Messages (64), delivery reports (66, 67), send requests (68) and presence (38) are
      // not served yet: they are logged and ignored like every type without a route.
  };
  return *table;
}

PlatformSession::PlatformSession(uint64_t id, SSL* ssl, SessionContext& context)
    : id_(id), ssl_(ssl), ctx_(context), cookie_(kCookieBytes) {
  if (RAND_bytes(cookie_.data(), static_cast<int>(cookie_.size())) != 1)
    throw std::runtime_error("no random bytes for the cookie");
}

void PlatformSession::run() {
  PktWelcome welcome;
  welcome.version.set(kProtocolVersion);
  welcome.cookie.set(cookie_);
  welcome.pubkey.set(ctx_.serverPubKey);
  welcome.certHash.set(ctx_.certHash);
  welcome.nsecTime.set(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
  send(welcome);

  std::vector<uint8_t> buffer;
  std::vector<uint8_t> chunk(kReadChunk);
  while (!writeFailed_) {
    size_t used = 0;
    for (;;) {
      std::span<const uint8_t> avail(buffer.data() + used, buffer.size() - used);
      if (avail.empty()) break;
      const int32_t size = OstrelTool::packetSize(
          avail, static_cast<int32_t>(std::min<size_t>(avail.size(), INT32_MAX)));
      if (size == OstrelTool::MALFORMED ||
          (size == OstrelTool::INSUFFICIENT && avail.size() > kMaxHeader)) {
        ctx_.log.raw(id_, true, avail.first(std::min(avail.size(), kMaxHeader)),
                     "malformed frame header; closing");
        return;
      }
      if (size == OstrelTool::INSUFFICIENT) break;
      if (static_cast<size_t>(size) > ctx_.maxFrameBytes) {
        ctx_.log.event(id_, "frame of " + std::to_string(size) + " bytes is over the limit; closing");
        return;
      }
      if (static_cast<size_t>(size) > avail.size()) break;
      if (!onFrame(avail.first(static_cast<size_t>(size)))) return;
      used += static_cast<size_t>(size);
      if (writeFailed_) return;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
    const int n = SSL_read(ssl_, chunk.data(), static_cast<int>(chunk.size()));
    if (n <= 0) {
      const int err = SSL_get_error(ssl_, n);
      ctx_.log.event(id_, err == SSL_ERROR_ZERO_RETURN ? "closed by the client"
                                                       : "connection ended");
      return;
    }
    buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
  }
}

bool PlatformSession::onFrame(std::span<const uint8_t> frame) {
  const int64_t type = OstrelTool::packetTag(frame);
  const auto& table = routes();
  auto route = std::find_if(table.begin(), table.end(),
                            [&](const Route& r) { return r.type == type; });
  if (route == table.end()) {
    ctx_.log.raw(id_, true, frame, "not served; ignored");
    return true;
  }
  std::shared_ptr<VelmorPacket> packet;
  try {
    packet = route->decode(frame);
  } catch (const std::exception& e) {
    ctx_.log.raw(id_, true, frame, std::string("malformed (") + e.what() + "); closing");
    return false;
  }
  ctx_.log.frame(id_, true, *packet);
  try {
    (this->*route->handle)(*packet);
  } catch (const std::exception& e) {
    ctx_.log.event(id_, std::string("refused (") + e.what() + "); closing");
    return false;
  }
  return true;
}

void PlatformSession::send(VelmorPacket& packet) {
  const std::vector<uint8_t> bytes = packet.toBytes();
  ctx_.log.frame(id_, false, packet);
  if (!writeAll(bytes)) {
    writeFailed_ = true;
    ctx_.log.event(id_, "write failed");
  }
}

bool PlatformSession::writeAll(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const int n = SSL_write(ssl_, bytes.data() + done,
                            static_cast<int>(std::min<size_t>(bytes.size() - done, 1u << 20)));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void PlatformSession::onPing(VelmorPacket&) {
  PktPingPong pong;
  send(pong);
}

void PlatformSession::onLogin(VelmorPacket& packet) {
  auto& req = static_cast<PktAuthApiReq&>(packet);
  const int64_t subid = need(req.subid, "subid");
  const std::vector<uint8_t> sig = need(req.signature, "signature");
  int32_t code = ERR::AUTH_FAIL.getCode();
  if (auto pub = ctx_.store.identityPublicKey(subid); pub && sig.size() == 64) {
    crng::Crng25519::Key key(128);
    key.setPublicEd(*pub, 0);
    try {
      if (key.verify(cookie_, 0, static_cast<int32_t>(cookie_.size()), sig, 0))
        code = ERR::OK.getCode();
    } catch (const crng::CryptoException&) {
      // a signature that cannot be checked is a refused login
    }
  }
  if (code == ERR::OK.getCode())
    authenticated_ = subid;
  else
    authenticated_.reset();
  PktAuthApiResp resp;
  resp.responseCode.set(code);
  resp.errorMessage.set(ERR::msgFromCode(code));
  send(resp);
}

void PlatformSession::onSignup(VelmorPacket& packet) {
  auto& req = static_cast<PktSignupApiReq&>(packet);
  std::vector<uint8_t> cookie;
  std::string message;
  const int32_t code = ctx_.store.beginSignup(valueOr(req.email, std::string()),
                                              valueOr(req.language, std::string()),
                                              valueOr(req.pubKey, std::vector<uint8_t>()),
                                              cookie, message);
  PktSignupApiResp resp;
  resp.responseCode.set(code);
  resp.errorMessage.set(message);
  if (code == ERR::OK.getCode()) resp.requestCookie.set(cookie);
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
  if (code == ERR::OK.getCode()) {
    resp.subid.set(issued.subid);
    resp.cert.set(issued.record);
  }
  send(resp);
}

void PlatformSession::onCertByPhone(VelmorPacket& packet) {
  auto& req = static_cast<PktGetCertPhoneReq&>(packet);
  PktGetCertPhoneResp resp;
  int32_t code = ERR::OK.getCode();
  if (req.phoneNum.isSet()) resp.phoneNum.set(*req.phoneNum.get());
  if (!authenticated_) {
    code = ERR::NOT_AUTHENTICATED.getCode();
  } else if (!req.phoneNum.isSet() || req.phoneNum.get()->empty()) {
    code = ERR::PHONE_NUM_INVALID.getCode();
  } else if (auto cert = ctx_.store.certificateForPhone(*req.phoneNum.get())) {
    resp.subcertid.set(cert->subid);
    resp.cert.set(cert->record);
  } else {
    code = ERR::SUBCERTID_NOT_FOUND.getCode();
  }
  resp.responseCode.set(code);
  resp.errorMessage.set(ERR::msgFromCode(code));
  send(resp);
}

void PlatformSession::onCertById(VelmorPacket& packet) {
  auto& req = static_cast<PktGetCertSubidReq&>(packet);
  const int64_t subid = need(req.subid, "subid");
  PktGetCertSubidResp resp;
  int32_t code = ERR::OK.getCode();
  resp.subcertid.set(subid);
  if (req.cookie.isSet()) resp.cookie.set(*req.cookie.get());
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

}  // namespace norvane::devplatform
