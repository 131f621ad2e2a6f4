/*
 * Opens TLS client connections to servers whose certificate chains to a configured trust file and
 * matches an expected name. The first connect builds one SSL_CTX through init, shared by the whole
 * process, along with the lists of supported and selected protocols and suites that the getters
 * return. Each connect then opens a socket, runs the handshake with a session of that context and
 * compares the peer certificate with the name. The channel is returned only after that comparison;
 * a failure closes it and passes the exception on.
 */
#include "client/SSLConnector.h"
#include "commons/qvThreadSafety.h"

#include <arpa/inet.h>
#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "PlatformSettings.h"
#include "client/SocketExceptions.h"
#include "commons/qvLifetime.h"
#include "commons/qvReadFile.h"
#include "log2/Log.h"

namespace norvane::client {

using log2::Log;
using log2::LogBind;

namespace {

const LogBind& connectorLog() {
    return log2::boundLog<"ssl-connector">();
}
const LogBind& classLog() {
    return log2::boundLog<"SSLConnector">();
}

// TLS 1.3 suites are configured apart from the TLS 1.2 list.
bool isTls13Suite(const std::string& name) {
    return name.rfind("TLS_AES_", 0) == 0 || name.rfind("TLS_CHACHA20_", 0) == 0;
}

// The single state of the process, filled by buildContext and published by init through
// initialized.
struct State {
    qorvel::commons::qvMutex lock;
    std::atomic<bool> initialized{false};
    // Set once under the lock before initialized; read without it after initialized is seen.
    SSL_CTX* context = nullptr;
    std::vector<std::string> selectedProtocols QV_GUARDED_BY(lock);
    std::vector<std::string> supportedProtocols QV_GUARDED_BY(lock);
    std::vector<std::string> selectedCipherSuites QV_GUARDED_BY(lock);
    std::vector<std::string> supportedCipherSuites QV_GUARDED_BY(lock);
};

State& state() {
    return qorvel::commons::qvSingleton<State>();
}

std::string sslErrors() {
    std::string out = takeSslErrors();
    // Gives some text even when OpenSSL has queued no error, so messages built from it do not end
    // bare.
    return out.empty() ? std::string("unknown OpenSSL error") : out;
}

std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // A variable set to an empty text counts as not set.
    return (v != nullptr && *v != '\0') ? std::string(v) : std::string(fallback);
}

// Returns a store that the caller owns, holding at least one certificate. Failures throw
// IOException and free what was built so far.
X509_STORE* loadTrustStore(const std::string& path) {
    if (path.empty())
        throw IOException("No trust certificate configured: set NORVANE_CA_FILE to a PEM file");
    // A FIFO or a device named by the setting is refused, not waited on or read without end.
    constexpr size_t kMaxCaFileBytes = 4 * 1024 * 1024;
    const qorvel::commons::FileReadResult file =
        qorvel::commons::readFileAt(path, true, kMaxCaFileBytes);
    if (file.status != qorvel::commons::FileReadStatus::Ok)
        throw IOException("Cannot read the trust certificate file " + path + ": " +
                          qorvel::commons::fileReadFailureText(file, kMaxCaFileBytes));
    // The BIO reads file.bytes in place without copying, so file has to outlive it. The size bound
    // above keeps the length within int.
    BIO* in = BIO_new_mem_buf(file.bytes.data(), static_cast<int>(file.bytes.size()));
    if (in == nullptr)
        throw IOException("Cannot read the trust certificate file " + path + ": " + sslErrors());
    X509_STORE* store = X509_STORE_new();
    int count = 0;
    while (X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
        int ok = X509_STORE_add_cert(store, cert);
        // The store takes a reference of its own, so this one is released whether or not the add
        // succeeded.
        X509_free(cert);
        if (ok != 1) {
            BIO_free(in);
            X509_STORE_free(store);
            throw IOException("Cannot add a certificate of " + path + ": " + sslErrors());
        }
        ++count;
    }
    ERR_clear_error();  // the loop ends on "no start line"
    BIO_free(in);
    // An empty store would fail only later, at each handshake; refusing it here lets the message
    // name the file.
    if (count == 0) {
        X509_STORE_free(store);
        throw IOException("No PEM certificate in the trust certificate file " + path);
    }
    return store;
}

std::string typeName(const std::exception& e) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : typeid(e).name();
    // The demangled name comes from malloc; after a failure the pointer is null, which free
    // accepts.
    std::free(name);
    return out;
}

// Works on local lists and a local context and moves them into s at the end, so a failure leaves s
// unchanged and a later init can start again.
void buildContext(State& s) QV_REQUIRES(s.lock) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr)
        throw IOException("Cannot create the TLS context: " + sslErrors());
    try {
        std::vector<std::string> supportedSuites;
        // Read before the cipher list is narrowed below, so "supported" means what a new context
        // offers by default.
        if (STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx)) {
            for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i)
                supportedSuites.emplace_back(
                    SSL_CIPHER_standard_name(sk_SSL_CIPHER_value(ciphers, i)));
        }
        std::vector<std::string> supportedProtocols;
#ifndef OPENSSL_NO_TLS1_3
        supportedProtocols.emplace_back("TLSv1.3");
#endif
        supportedProtocols.emplace_back("TLSv1.2");
        supportedProtocols.emplace_back("TLSv1.1");
        supportedProtocols.emplace_back("TLSv1");

        Log::d(classLog().gtag, "Dumping supportedCipherSuites");
        for (const auto& c : supportedSuites)
            Log::d(classLog().gtag, "   " + c);
        Log::d(classLog().gtag, "end Dumping supportedCipherSuites");
        Log::d(classLog().gtag, "Dumping supportedProtocols");
        for (const auto& p : supportedProtocols)
            Log::d(classLog().gtag, "   " + p);
        Log::d(classLog().gtag, "end Dumping supportedProtocols");

        std::vector<std::string> selectedProtocols;
        for (const auto& p : supportedProtocols)
            for (const auto& want : SSLConnector::preferredProtocols)
                if (p == want)
                    selectedProtocols.push_back(p);

        std::vector<std::string> selectedSuites;
        // The outer loop runs over the preferred names, so their order and not OpenSSL's becomes
        // the order offered to the server.
        for (const auto& want : SSLConnector::preferredCipherSuites)
            for (const auto& have : supportedSuites)
                if (want == have)
                    selectedSuites.push_back(want);

        // OpenSSL names of the selected suites, in the preferred order.
        std::string list12, list13;
        // The setters below need OpenSSL's own names: TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384 is
        // ECDHE-ECDSA-AES256-GCM-SHA384 there. This walk has to come before
        // SSL_CTX_set_cipher_list, which replaces the list being walked.
        STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx);
        for (const auto& want : selectedSuites) {
            for (int i = 0; ciphers && i < sk_SSL_CIPHER_num(ciphers); ++i) {
                const SSL_CIPHER* c = sk_SSL_CIPHER_value(ciphers, i);
                if (want != SSL_CIPHER_standard_name(c))
                    continue;
                std::string& list = isTls13Suite(want) ? list13 : list12;
                if (!list.empty())
                    list += ':';
                list += SSL_CIPHER_get_name(c);
            }
        }
        bool has13 = false, has12 = false;
        for (const auto& p : selectedProtocols) {
            has13 |= p == "TLSv1.3";
            has12 |= p == "TLSv1.2";
        }
        // With nothing selected every handshake fails, as it should.
        SSL_CTX_set_min_proto_version(ctx, has12 ? TLS1_2_VERSION : TLS1_3_VERSION);
        // With both versions selected the range is 1.2 to 1.3, and with one of them both ends are
        // that version. With neither, the minimum is 1.3 and the maximum 1.2, and the options
        // below also turn both off.
        SSL_CTX_set_max_proto_version(ctx, has13 ? TLS1_3_VERSION : TLS1_2_VERSION);
        if (!has12 && !has13)
            SSL_CTX_set_options(ctx, SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3);
        // An empty TLS 1.2 list is refused by OpenSSL; "eNULL:!eNULL" selects nothing.
        if (SSL_CTX_set_cipher_list(ctx, list12.empty() ? "eNULL:!eNULL" : list12.c_str()) != 1)
            ERR_clear_error();
        // An empty text is accepted here and leaves no TLS 1.3 suite, in place of OpenSSL's
        // defaults.
        SSL_CTX_set_ciphersuites(ctx, list13.c_str());

        // The store has no owner that frees it until the next call hands it to the context, so
        // nothing that can throw belongs between the two.
        X509_STORE* store = loadTrustStore(SSLConnector::trustFilePath());
        SSL_CTX_set_cert_store(ctx, store);  // the context owns it; no default paths are loaded
        // Makes the handshake fail when the chain does not verify. It does not compare names;
        // connect does that afterwards.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_options(
            ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
        // A write may take only part of the data, and its retry may pass the same bytes from
        // another address.
        SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        SSL_CTX_set_timeout(ctx, 60);
        SSL_CTX_sess_set_cache_size(ctx, 4096);

        // From here on there are only moves and a pointer assignment, none of which throws, so s
        // is never left half filled.
        s.supportedCipherSuites = std::move(supportedSuites);
        s.supportedProtocols = std::move(supportedProtocols);
        s.selectedCipherSuites = std::move(selectedSuites);
        s.selectedProtocols = std::move(selectedProtocols);
        s.context = ctx;
    } catch (...) {
        // Also frees the trust store, once the context has taken it over.
        SSL_CTX_free(ctx);
        throw;
    }
}

// Looks at the spelling only and resolves nothing. A bracketed form such as "[::1]" is not a
// literal here.
bool isIpLiteral(const std::string& name) {
    // Sized for an IPv6 address, the longer of the two results.
    unsigned char buf[16];
    return inet_pton(AF_INET, name.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

// Listed in order of preference and compared as text with the standard suite names OpenSSL
// reports; a name it does not offer is dropped.
const std::vector<std::string> SSLConnector::preferredCipherSuites = {
    "TLS_AES_256_GCM_SHA384",
    "TLS_CHACHA20_POLY1305_SHA256",
    "TLS_AES_128_GCM_SHA256",
    "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384",
    "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256",
    "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",
    "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384",
    "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA",
    "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA",
};

// Adding "TLSv1.1" here would list it as selected without enabling it, because buildContext
// derives the version range from these two names alone.
const std::vector<std::string> SSLConnector::preferredProtocols = {"TLSv1.3", "TLSv1.2"};

// Used once, when the context is built; a later change of the variable does not affect the context
// in use.
std::string SSLConnector::trustFilePath() {
    return envOr("NORVANE_CA_FILE", platform::kBuiltinCaPemFile);
}

std::string SSLConnector::platformServerName() {
    return envOr("NORVANE_SERVER_NAME", platform::kBuiltinServerName);
}

void SSLConnector::init() {
    State& s = state();
    // The acquire load pairs with the release store at the end, so a thread that sees true also
    // sees the finished context.
    if (s.initialized.load(std::memory_order_acquire))
        return;
    qorvel::commons::qvLockGuard lk(s.lock);
    // Another thread may have built the context while this one waited for the lock.
    if (s.initialized.load(std::memory_order_relaxed))
        return;
    try {
        buildContext(s);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", Log::getStackTraceString(&e).c_str());
        // initialized stays false, so the next call tries again, for instance after the trust file
        // has been put in place.
        throw crng::CryptoException("Failed to initialize cryptography", std::current_exception());
    }
    s.initialized.store(true, std::memory_order_release);
}

bool SSLConnector::initialized() {
    return state().initialized.load(std::memory_order_acquire);
}

// The argument names both the method and the State field, so the two must be spelled alike. Each
// getter returns a copy made under the lock, which is empty until init has succeeded.
#define NV_SSL_LIST_GETTER(name)                    \
    std::vector<std::string> SSLConnector::name() { \
        State& s = state();                         \
        qorvel::commons::qvLockGuard lk(s.lock);    \
        return s.name;                              \
    }
NV_SSL_LIST_GETTER(selectedCipherSuites)
NV_SSL_LIST_GETTER(supportedCipherSuites)
NV_SSL_LIST_GETTER(selectedProtocols)
NV_SSL_LIST_GETTER(supportedProtocols)
#undef NV_SSL_LIST_GETTER

bool SSLConnector::certificateMatches(X509* cert, const std::string& name) {
    if (cert == nullptr || name.empty())
        return false;
    // An address has to match an IP address entry of the certificate; the host name check below
    // looks at names instead.
    if (isIpLiteral(name))
        return X509_check_ip_asc(cert, name.c_str(), 0) == 1;
    // The flag refuses patterns where the star is only part of a label, as in "www*"; a star
    // standing for a whole label still matches.
    return X509_check_host(cert, name.data(), name.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                           nullptr) == 1;
}

std::shared_ptr<SocketChannel> SSLConnector::connect(const SocketAddress& address,
                                                     const std::string& certName,
                                                     const std::optional<SocketAddress>& local) {
    // Comes before the socket is opened, so an unusable trust file is reported without contacting
    // the server. After it returns, the context can be read without the lock.
    init();
    if (certName.empty())
        throw std::invalid_argument(
            "No server certificate name configured: set NORVANE_SERVER_NAME");
    auto channel = SocketChannel::open(address);
    try {
        if (local)
            channel->bind(*local);
        channel->connect(address, connectTimeout.load());
        SSL* ssl = SSL_new(state().context);
        if (ssl == nullptr)
            throw SSLException("Cannot create a TLS session: " + sslErrors());
        // The server name extension carries host names and not IP literals.
        if (!isIpLiteral(certName))
            SSL_set_tlsext_host_name(ssl, certName.c_str());
        channel->startTls(ssl, handshakeTimeout.load());
        // A borrowed pointer that belongs to the session, so it is not freed here.
        X509* peer = SSL_get0_peer_certificate(channel->ssl());
        if (!certificateMatches(peer, certName)) {
            connectorLog().e("=============== VERIFY FAILED ===========");
            throw CertificateException("Server failed to authenticate as " + certName);
        }
    } catch (...) {
        // Covers every step after opening, from a failed bind to a name that does not match.
        channel->close();
        throw;
    }
    connectorLog().i(" verify succeeded");
    return channel;
}

std::shared_ptr<SocketChannel> SSLConnector::connect(const std::string& host, int32_t port,
                                                     const std::string& certName) {
    if (host.empty())
        throw std::invalid_argument("host must be given");
    if (port < 0 || port > 65535)
        throw std::invalid_argument("port out of range:" + std::to_string(port));
    return connect(SocketAddress::resolve(host, port), certName, std::nullopt);
}

// Tries one connection to the given host, port and certificate name. Missing arguments become
// empty texts and are refused as the others are used. The exit code is 0 even when the attempt
// fails; the outcome shows only in the log and on stderr.
int SSLConnector::main(int argc, char** argv) {
    std::string host = argc > 1 ? argv[1] : "";
    std::string port = argc > 2 ? argv[2] : "";
    std::string name = argc > 3 ? argv[3] : "";
    try {
        int32_t p = -1;
        try {
            p = static_cast<int32_t>(std::stol(port));
        } catch (const std::exception&) {
            throw std::invalid_argument("For input string: \"" + port + "\"");
        }
        auto channel = connect(host, p, name);
        classLog().v("Connect successful");
        channel->close();
    } catch (const std::exception& e) {
        classLog().v("Exception " + typeName(e) + " - " + e.what());
        std::fprintf(stderr, "%s\n", Log::getStackTraceString(&e).c_str());
    }
    return 0;
}

}  // namespace norvane::client
