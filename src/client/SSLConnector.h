#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/SocketChannel.h"

#include "crng/CryptoException.h"

namespace norvane::client {

// The client's process-wide TLS set-up: one client context that trusts only the platform's CA
// certificate(s), a short preferred list of cipher suites, fixed connect and handshake
// time-outs, and a strict check of the server certificate's name after the handshake.
class SSLConnector {
public:
    SSLConnector() = delete;

    // Apply to sockets opened afterwards.
    static inline std::atomic<int32_t> connectTimeout{60000};
    static inline std::atomic<int32_t> handshakeTimeout{60000};
    // Reads after the handshake never time out.
    static constexpr int32_t callblockingtimeout = 0;

    static const std::vector<std::string> preferredCipherSuites;
    static const std::vector<std::string> preferredProtocols;

    // Builds the context once; later calls return at once. A failure raises CryptoException
    // "Failed to initialize cryptography" carrying the cause, and the next call tries again.
    static void init();

    // A connected, handshaken TLS socket whose server certificate carries certName.
    static std::shared_ptr<SocketChannel> connect(const SocketAddress& address,
                                                  const std::string& certName,
                                                  const std::optional<SocketAddress>& local);
    // The same for a host name and port; std::invalid_argument for an empty host or a port
    // outside 0..65535.
    static std::shared_ptr<SocketChannel> connect(const std::string& host, int32_t port,
                                                  const std::string& certName);

    // Arguments: host, port, expected certificate name.
    static int main(int argc, char** argv);

    // The trusted CA file: NORVANE_CA_FILE, else the built-in setting.
    static std::string trustFilePath();
    // The name the platform's server certificate must carry: NORVANE_SERVER_NAME, else the
    // built-in setting.
    static std::string platformServerName();

    // Empty until initialised; IANA names.
    static std::vector<std::string> selectedCipherSuites();
    static std::vector<std::string> supportedCipherSuites();
    static std::vector<std::string> selectedProtocols();
    static std::vector<std::string> supportedProtocols();
    static bool initialized();

    // True when the certificate carries the name (DNS name without partial wildcards, or IP).
    static bool certificateMatches(X509* cert, const std::string& name);
};

}  // namespace norvane::client
