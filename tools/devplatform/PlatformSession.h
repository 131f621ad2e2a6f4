#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <openssl/ssl.h>

namespace norvane::client {
class VelmorPacket;
}

namespace norvane::devplatform {

class FrameLog;
class PlatformStore;

// What every connection shares.
struct SessionContext {
  PlatformStore& store;
  FrameLog& log;
  std::vector<uint8_t> serverPubKey;  // sent in the welcome
  std::vector<uint8_t> certHash;      // of the TLS certificate, sent in the welcome
  size_t maxFrameBytes = 1u << 20;
};

// The platform's side of one TLS connection: sends the welcome, then reads frames and answers
// them until the peer leaves, a read fails, or a frame is malformed. Runs on the connection's
// own thread; the server never sends anything unasked after the welcome.
class PlatformSession {
 public:
  PlatformSession(uint64_t id, SSL* ssl, SessionContext& context);

  void run();

 private:
  using Handler = void (PlatformSession::*)(client::VelmorPacket&);
  struct Route {
    int32_t type;
    std::shared_ptr<client::VelmorPacket> (*decode)(std::span<const uint8_t>);
    Handler handle;
  };
  // The client-to-server packets the platform understands; other types are logged and ignored.
  static const std::vector<Route>& routes();

  // False when the frame was malformed and the connection is to end.
  bool onFrame(std::span<const uint8_t> frame);
  void send(client::VelmorPacket& packet);
  bool writeAll(const std::vector<uint8_t>& bytes);

  void onPing(client::VelmorPacket& packet);
  void onLogin(client::VelmorPacket& packet);
  void onSignup(client::VelmorPacket& packet);
  void onConfirm(client::VelmorPacket& packet);
  void onCertByPhone(client::VelmorPacket& packet);
  void onCertById(client::VelmorPacket& packet);

  const uint64_t id_;
  SSL* const ssl_;
  SessionContext& ctx_;
  std::vector<uint8_t> cookie_;
  std::optional<int64_t> authenticated_;
  bool writeFailed_ = false;
};

}  // namespace norvane::devplatform
