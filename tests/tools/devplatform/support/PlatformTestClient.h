#pragma once

// Test support: a bare TLS client of the loopback platform, built on the OpenSSL API. It trusts
// the CA of a client.env, checks the server name, and exchanges frames built and read with the
// packet classes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/VelmorPacket.h"
#include "ostrel/Node.h"
#include "ostrel/OstrelTool.h"

namespace norvane::testsupport {

class PlatformTestClient {
public:
    // Connects to 127.0.0.1:port and completes the handshake; std::runtime_error on failure.
    PlatformTestClient(int port, const std::map<std::string, std::string>& env,
                       int readTimeoutMs = 20000) {
        ::signal(SIGPIPE, SIG_IGN);
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        if (SSL_CTX_load_verify_locations(ctx_, env.at("NORVANE_CA_FILE").c_str(), nullptr) != 1)
            fail("cannot load the CA file");
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{readTimeoutMs / 1000, (readTimeoutMs % 1000) * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            fail("cannot connect");
        ssl_ = SSL_new(ctx_);
        SSL_set1_host(ssl_, env.at("NORVANE_SERVER_NAME").c_str());
        SSL_set_tlsext_host_name(ssl_, env.at("NORVANE_SERVER_NAME").c_str());
        SSL_set_fd(ssl_, fd_);
        if (SSL_connect(ssl_) != 1)
            fail("TLS handshake failed");
    }
    ~PlatformTestClient() {
        if (ssl_ != nullptr)
            SSL_free(ssl_);
        if (fd_ >= 0)
            ::close(fd_);
        SSL_CTX_free(ctx_);
    }
    PlatformTestClient(const PlatformTestClient&) = delete;
    PlatformTestClient& operator=(const PlatformTestClient&) = delete;

    bool sendRaw(std::span<const uint8_t> bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const int n =
                SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool send(ostrel::Node& packet) { return sendRaw(packet.toBytes()); }

    // The next whole frame, or nothing when the stream ends (or the read times out) first.
    std::optional<std::vector<uint8_t>> readFrame() {
        for (;;) {
            const int32_t size =
                ostrel::OstrelTool::packetSize(buffer_, static_cast<int32_t>(buffer_.size()));
            if (size == ostrel::OstrelTool::MALFORMED)
                throw std::runtime_error("malformed frame from the platform");
            if (size > 0 && static_cast<size_t>(size) <= buffer_.size()) {
                std::vector<uint8_t> frame(buffer_.begin(), buffer_.begin() + size);
                buffer_.erase(buffer_.begin(), buffer_.begin() + size);
                return frame;
            }
            uint8_t chunk[16384];
            const int n = SSL_read(ssl_, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            buffer_.insert(buffer_.end(), chunk, chunk + n);
        }
    }

    // The next frame decoded as P; std::runtime_error when the stream ends or the type differs.
    template <class P>
    std::shared_ptr<P> read() {
        auto frame = readFrame();
        if (!frame)
            throw std::runtime_error("the platform closed the connection");
        return ostrel::Node::fromBytes_Node<P>(*frame);
    }

    // True when the platform ends the connection without sending another frame.
    bool closedByPeer() { return !readFrame().has_value(); }

private:
    [[noreturn]] void fail(const std::string& what) {
        ERR_clear_error();
        if (ssl_ != nullptr)
            SSL_free(ssl_);
        if (fd_ >= 0)
            ::close(fd_);
        SSL_CTX_free(ctx_);
        ssl_ = nullptr;
        fd_ = -1;
        ctx_ = nullptr;
        throw std::runtime_error(what);
    }

    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    std::vector<uint8_t> buffer_;
};

}  // namespace norvane::testsupport
