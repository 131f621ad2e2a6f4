#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/ssl.h>

#include "PlatformStore.h"

namespace norvane::client {
class VelmorPacket;
}

namespace norvane::devplatform {

class FrameLog;
struct HandsetInfo;
class JsonLineFile;
struct PlatformMessage;
class MessageRouter;
class PlatformStore;

// What the platform does after answering a certificate request by phone number, for tests of
// clients facing a platform that misbehaves: answers nobody asked for, each a number with its
// certificate, written right after the answer; then, with close, the connection ends.
struct CertificateFollowUp {
    std::vector<std::pair<std::string, IssuedCertificate>> unasked;
    bool close = false;
};
using CertificateFollowUpHook =
    std::function<CertificateFollowUp(const std::string& phone, int64_t asker)>;
// What the platform does after a message (type 64), for tests of clients facing a slow platform,
// one that writes more after each message or one that stops reading: the frames to write after
// the message's own answer; then, with close, the connection ends unread.
struct MessageFollowUp {
    std::vector<std::vector<uint8_t>> frames;
    bool close = false;
};
// Consulted before each message is taken.
using MessageHook = std::function<MessageFollowUp()>;

// What every connection shares.
struct SessionContext {
    PlatformStore& store;
    FrameLog& log;
    MessageRouter& router;
    JsonLineFile& inbox;                // messages the handsets received
    JsonLineFile& rejected;             // messages refused, with the reason
    JsonLineFile& acks;                 // acknowledgements of delivery reports
    std::vector<uint8_t> serverPubKey;  // sent in the welcome
    std::vector<uint8_t> certHash;      // of the TLS certificate, sent in the welcome
    size_t maxFrameBytes = 1u << 20;
    int idleTimeoutMs = 15 * 60 * 1000;
    // Replaces the store's answer to a certificate request by phone (for tests); may be empty.
    std::function<std::optional<IssuedCertificate>(const std::string& phone, int64_t asker)>
        certificateForPhone;
    // Written as it is right after the welcome (for tests of hostile platforms); may be empty.
    std::vector<uint8_t> afterWelcome{};
    // Consulted after each answer to a certificate request by phone (for tests); may be empty.
    CertificateFollowUpHook afterCertificateForPhone;
    // Consulted before each message (for tests); may be empty.
    MessageHook beforeMessage{};
};

// The platform's side of one TLS connection: sends the welcome, then reads frames and answers
// them, in order and in any number, until the peer leaves, a read fails, the connection stays
// idle too long, or a frame is malformed. The frames of one read are all logged before the
// first of them is answered. Runs on the connection's own thread, which alone writes the TLS
// stream: messages and reports relayed from other identities reach it through the router's queue.
//
// A message to a handset is checked, decrypted as the handset, written to the inbox and
// answered with the handset's signed delivery report; one to another identity is relayed.
class PlatformSession {
public:
    // Status of the delivery reports the handsets sign.
    static constexpr int32_t kDelivered = 1;

    PlatformSession(uint64_t id, SSL* ssl, SessionContext& context);
    ~PlatformSession();
    PlatformSession(const PlatformSession&) = delete;
    PlatformSession& operator=(const PlatformSession&) = delete;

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

    using RawHandler = void (PlatformSession::*)(std::span<const uint8_t>);
    struct RawRoute {
        int32_t type;
        RawHandler handle;
        const char* note;  // in the frame log
    };
    // Packets with a layout of their own (not Ostrel records).
    static const std::vector<RawRoute>& rawRoutes();

    // The outcome of a message: a result code and, for a refused one, the reason.
    struct Verdict {
        int32_t code = 0;
        std::string reason;
        int64_t msgId = 0;
        int64_t toId = 0;
        std::vector<uint8_t> report;  // the handset's delivery report, sent after any answer
    };

    // A whole frame read, logged and ready to be handled.
    struct Inbound {
        std::span<const uint8_t> frame;
        const RawRoute* raw = nullptr;
        const Route* route = nullptr;  // neither: not served
        std::shared_ptr<client::VelmorPacket> packet;
    };
    // Logs and decodes; false when the frame was malformed and the connection is to end.
    bool takeIn(std::span<const uint8_t> frame, Inbound& in);
    // False when the connection is to end.
    bool handle(const Inbound& in);
    // False when nothing more can be read.
    bool waitForInput();
    void sendQueued();
    void send(client::VelmorPacket& packet);
    void sendFrame(std::span<const uint8_t> frame, std::string_view note);
    bool writeAll(std::span<const uint8_t> bytes);

    Verdict accept(std::span<const uint8_t> frame);
    // Records the refusal in the rejected file.
    Verdict refuse(int32_t code, std::string reason, std::span<const uint8_t> frame,
                   const PlatformMessage* m);
    Verdict toHandset(std::span<const uint8_t> frame, const PlatformMessage& m,
                      const std::vector<uint8_t>& senderPub, const HandsetInfo& handset);
    Verdict toIdentity(std::span<const uint8_t> frame, const PlatformMessage& m);

    void onPing(client::VelmorPacket& packet);
    void onLogin(client::VelmorPacket& packet);
    void onSignup(client::VelmorPacket& packet);
    void onConfirm(client::VelmorPacket& packet);
    void onCertByPhone(client::VelmorPacket& packet);
    void onCertById(client::VelmorPacket& packet);
    void onSendMessage(client::VelmorPacket& packet);
    void onDeliveryAck(client::VelmorPacket& packet);
    void onMessage(std::span<const uint8_t> frame);
    void onDeliveryReport(std::span<const uint8_t> frame);

    const uint64_t id_;
    SSL* const ssl_;
    SessionContext& ctx_;
    std::vector<uint8_t> cookie_;
    std::optional<int64_t> authenticated_;
    bool writeFailed_ = false;
    bool closeAfterAnswer_ = false;  // set by the follow-up hooks
    int wake_ = -1;                  // eventfd the router signals
};

}  // namespace norvane::devplatform
