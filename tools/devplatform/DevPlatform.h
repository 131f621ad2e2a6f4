#pragma once

#include "commons/qvThreadSafety.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PlatformSession.h"
#include "PlatformStore.h"

namespace norvane::devplatform {

class FrameLog;
class JsonLineFile;
class MessageRouter;
class PlatformPki;
struct SessionContext;

// A loopback stand-in of the messaging platform for tests and demos: a TLS server on 127.0.0.1
// that welcomes clients, signs up API identities (the e-mailed code lands in DIR/codes), logs
// them in and hands out the certificates of the simulated handsets listed in DIR/handsets.txt.
// Messages to a handset land in DIR/inbox.jsonl and are answered with the handset's signed
// delivery report; messages between identities are relayed (held in memory until the
// recipient logs in). Everything it makes and learns stays under its data directory. start and
// stop are thread-safe; one thread serves each connection.
class DevPlatform {
public:
    struct Limits {
        int maxConnections = 64;
        int handshakeTimeoutMs = 10000;
        int idleTimeoutMs = 15 * 60 * 1000;
        int sendTimeoutMs = 10000;
        size_t maxFrameBytes = 1u << 20;
    };

    static constexpr const char* kServerName = "platform.norvane.test";
    static constexpr const char* kClientEnvFile = "client.env";
    static constexpr const char* kPacketLogFile = "packets.log";
    // One JSON record a line: what the handsets received, the messages refused (with the
    // reason) and the acknowledgements of delivery reports.
    static constexpr const char* kInboxFile = "inbox.jsonl";
    static constexpr const char* kRejectedFile = "rejected.jsonl";
    static constexpr const char* kAcksFile = "acks.jsonl";

    DevPlatform();
    explicit DevPlatform(Limits limits);
    ~DevPlatform();
    DevPlatform(const DevPlatform&) = delete;
    DevPlatform& operator=(const DevPlatform&) = delete;

    // Prepares dir (created with mode 0700 when missing) and listens on 127.0.0.1:port (0: a
    // free port). Returns the bound port. std::runtime_error when the directory, the key
    // material or the socket cannot be set up; std::logic_error when already started.
    int start(const std::filesystem::path& dir, int port);
    // Closes the listener and every connection and waits for their threads. Idempotent.
    void stop();

    // The answer to a certificate request by phone number from the logged-in identity;
    // std::nullopt answers that no handset has the number.
    using CertificateAnswer =
        std::function<std::optional<IssuedCertificate>(const std::string& phone, int64_t asker)>;
    // Replaces the platform's own answers, for tests of clients that must refuse a wrong one.
    // Called before start.
    void answerCertificateRequestsWith(CertificateAnswer answer);
    // Bytes written to every client right after its welcome, as they are: a damaged frame, for
    // tests of clients facing a hostile platform. Called before start.
    void sendAfterWelcome(std::vector<uint8_t> bytes);
    // After each answer to a certificate request by phone number, writes the answers the hook
    // names for numbers nobody asked for and closes the connection when it says so; for tests of
    // clients that must drop such answers or outlive a lost connection. Called before start.
    void followCertificateAnswersWith(CertificateFollowUpHook hook);
    // Runs the hook before each message is taken, writes the frames it returns after the
    // message's answer and closes the connection when it says so; for tests of clients facing a
    // slow platform, one that pings after each message or one that stops reading. Called before
    // start.
    void beforeEachMessage(MessageHook hook);
    // The certificate of an identity or a handset (after start).
    std::optional<IssuedCertificate> certificateForId(int64_t subid) const;

    int port() const { return port_.load(); }
    // The simulated handsets being served (empty before start).
    std::vector<HandsetInfo> handsets() const;

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};

    private:
        friend class DevPlatform;
        int fd = -1;  // reached only through fdOf
    };
    // A worker's socket (-1 once the worker closed it), under lock_.
    int& fdOf(Worker& worker) QV_REQUIRES(lock_) { return worker.fd; }

    void acceptLoop();
    void serve(Worker& worker, int fd, uint64_t id);
    void writeClientEnv(const std::filesystem::path& dir, const std::vector<uint8_t>& certifierKey);
    void reapFinished();

    const Limits limits_;
    mutable qorvel::commons::qvMutex startStop_;  // serialises start and stop
    std::unique_ptr<PlatformPki> pki_;
    std::unique_ptr<PlatformStore> store_;
    std::unique_ptr<FrameLog> log_;
    std::unique_ptr<MessageRouter> router_;
    std::unique_ptr<JsonLineFile> inbox_, rejected_, acks_;
    std::unique_ptr<SessionContext> context_;
    CertificateAnswer certificateAnswer_;
    std::vector<uint8_t> afterWelcome_;
    CertificateFollowUpHook certificateFollowUp_;
    MessageHook beforeMessage_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::atomic<int> port_{0};
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable qorvel::commons::qvMutex lock_;
    std::list<std::unique_ptr<Worker>> workers_ QV_GUARDED_BY(lock_);
    uint64_t nextConnection_ = 0;  // acceptor thread only
};

}  // namespace norvane::devplatform
