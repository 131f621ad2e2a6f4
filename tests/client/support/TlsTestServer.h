#pragma once

// Test support: a small PKI made with the OpenSSL API and a loopback TLS (or plain TCP) server.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "Frames.h"

namespace norvane::testsupport {

struct PemPair {
    std::string certPem;
    std::string keyPem;
};

// A test CA and a foreign CA, each with an ECDSA P-256 key; leaves are ECDSA P-256 with the
// given DNS names as subject alternative names.
class TestPki {
public:
    TestPki();
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::string& caPem() const { return ca_.certPem; }
    const std::string& foreignCaPem() const { return foreign_.certPem; }
    PemPair issueLeaf(const std::vector<std::string>& dnsNames, bool byForeignCa = false);
    // Writes the test CA's certificate to dir/name and returns the path.
    std::string writeCaFile(const std::string& dir, const std::string& name = "ca.pem") const;

private:
    struct Authority;
    PemPair ca_, foreign_;
    std::unique_ptr<Authority> caAuth_, foreignAuth_;
    long serial_ = 100;
};

// One accepted connection, seen from the server side.
class ServerConnection {
public:
    ServerConnection(int fd, SSL* ssl, const std::atomic<bool>& stopping);
    ~ServerConnection();

    // Up to len bytes; 0 at end of stream, on time-out or when the server stops.
    size_t read(uint8_t* buf, size_t len, int timeoutMs = 5000);
    // Reads until n bytes have come; false when the stream ends first.
    bool readExactly(std::vector<uint8_t>& out, size_t n, int timeoutMs = 5000);
    bool write(const void* data, size_t len);
    bool write(const std::vector<uint8_t>& data) { return write(data.data(), data.size()); }
    // Waits until the peer closes (true) or the time-out passes (false).
    bool waitForPeerClose(int timeoutMs);
    // Waits until bytes can be read, reading none (true), or the time-out passes (false).
    bool waitReadable(int timeoutMs);
    // Waits, reading nothing, until the server stops or the time-out passes.
    void idle(int timeoutMs);
    std::string cipherName() const;
    std::string protocolName() const;

private:
    int fd_;
    SSL* ssl_;
    const std::atomic<bool>& stopping_;
};

class TlsTestServer {
public:
    struct Options {
        PemPair identity;        // ignored for a plain server
        bool plain = false;      // plain TCP instead of TLS
        std::string cipherList;  // TLS 1.2 suites (OpenSSL names); empty: the default
        bool tls12Only = false;
        bool noHandshake = false;  // accept TCP, never answer the handshake
    };
    using Handler = std::function<void(ServerConnection&)>;

    // Listens on 127.0.0.1, port 0; every accepted connection runs handler on its own thread
    // and is closed when the handler returns.
    TlsTestServer(Options options, Handler handler);
    ~TlsTestServer();

    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }
    void stop();

private:
    void acceptLoop();

    Options options_;
    Handler handler_;
    SSL_CTX* ctx_ = nullptr;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::mutex lock_;
    std::list<std::thread> workers_;
};

}  // namespace norvane::testsupport

namespace norvane::testsupport {

inline constexpr const char* kTestServerName = "platform.test.invalid";

// The process-wide test PKI. On first use its CA file is written to a fresh temporary
// directory and installed as NORVANE_CA_FILE, and kTestServerName as NORVANE_SERVER_NAME.
TestPki& installTestTrust();
const std::string& testTempDir();

}  // namespace norvane::testsupport

namespace norvane::testsupport {
// The build tree: NV_BINARY_DIR, else the parent of the test program's directory.
std::string binaryDir();
}  // namespace norvane::testsupport
