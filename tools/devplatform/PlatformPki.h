#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <openssl/ssl.h>

namespace norvane::devplatform {

// The platform's TLS material under its data directory: a test CA ("ca.pem", key "ca.key") and
// an ECDSA P-256 server certificate for one name and 127.0.0.1 ("server.pem", key "server.key"),
// made on first use and kept. Private keys are written with mode 0600.
class PlatformPki {
public:
    static constexpr const char* kCaFile = "ca.pem";
    static constexpr const char* kCaKeyFile = "ca.key";
    static constexpr const char* kServerCertFile = "server.pem";
    static constexpr const char* kServerKeyFile = "server.key";

    // Loads the material from dir, creating what is missing. std::runtime_error on failure.
    PlatformPki(const std::filesystem::path& dir, const std::string& serverName);
    ~PlatformPki();
    PlatformPki(const PlatformPki&) = delete;
    PlatformPki& operator=(const PlatformPki&) = delete;

    // A server context (TLS 1.2 or later) with the server certificate and key.
    SSL_CTX* context() const { return ctx_; }
    std::filesystem::path caFile() const { return dir_ / kCaFile; }
    // SHA-256 of the server certificate's DER form.
    const std::vector<uint8_t>& certHash() const { return certHash_; }

private:
    void create(const std::string& serverName);

    std::filesystem::path dir_;
    SSL_CTX* ctx_ = nullptr;
    std::vector<uint8_t> certHash_;
};

}  // namespace norvane::devplatform
