/*
 * Creates certificates in memory and runs a loopback server that hands accepted connections to a
 * test's handler. TestPki signs leaves with one of two self-made authorities, and a leaf's PEM
 * pair serves as the server's identity. TlsTestServer accepts on one thread and starts a worker
 * per connection, which does the handshake if there is one, wraps the socket in a ServerConnection
 * and calls the handler. The polling loops watch the shared stopping_ flag at short intervals,
 * which lets stop() join the acceptor first and the workers after it. installTestTrust hands the
 * authority's file and the server name over through environment variables.
 */
#include "TlsTestServer.h"

#include "commons/qvLifetime.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace norvane::testsupport {

namespace {

// ERR_get_error takes the oldest entry off this thread's OpenSSL queue, so the text belongs to the
// first error still queued there.
[[noreturn]] void fail(const std::string& what) {
    char buf[256] = "";
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    throw std::runtime_error(what + ": " + buf);
}

std::string toPem(X509* cert) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    // The BIO owns the bytes that data points to, so they are copied before it is freed.
    std::string out(data, static_cast<size_t>(n));
    BIO_free(b);
    return out;
}

std::string toPem(EVP_PKEY* key) {
    BIO* b = BIO_new(BIO_s_mem());
    // Without a cipher the key is written unencrypted, so the server can load it with no
    // passphrase.
    PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(b);
    return out;
}

// The context names both certificates because some values are computed from them: "hash" for the
// subject key identifier is derived from the public key of cert, which makeCert must therefore
// have set already.
void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr)
        fail("extension " + value);
    // X509_add_ext stores a copy, so ext is still ours to free. Position -1 appends.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for key, signed by issuerKey (itself when issuer is null).
X509* makeCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuerKey, bool ca,
               const std::vector<std::string>& dnsNames, long serial) {
    X509* cert = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, the version that carries extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Validity begins an hour in the past, so a clock that runs slightly behind still accepts the
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* issuerCert = issuer ? issuer : cert;
    if (ca) {
        addExt(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        addExt(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExt(cert, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        addExt(cert, issuerCert, NID_key_usage, "critical,digitalSignature");
        addExt(cert, issuerCert, NID_ext_key_usage, "serverAuth");
        // The names {"a", "b"} become "DNS:a,DNS:b". An empty list leaves the extension out
        // altogether.
        std::string san;
        for (const auto& d : dnsNames)
            san += (san.empty() ? "DNS:" : ",DNS:") + d;
        if (!san.empty())
            addExt(cert, issuerCert, NID_subject_alt_name, san);
    }
    addExt(cert, issuerCert, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers the fields and extensions set above; a later
    // change would make it invalid.
    if (X509_sign(cert, issuerKey, EVP_sha256()) == 0)
        fail("X509_sign");
    return cert;
}

}  // namespace

// Owns both handles. The OpenSSL free functions accept null, so an authority left half filled when
// the TestPki constructor throws is released as well.
struct TestPki::Authority {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~Authority() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

// Both authorities are self-signed and draw from the same counter as the leaves: serials 100 and
// 101 go to them, and the first leaf gets 102.
TestPki::TestPki() : caAuth_(new Authority), foreignAuth_(new Authority) {
    for (auto* a : {caAuth_.get(), foreignAuth_.get()}) {
        a->key = EVP_EC_gen("P-256");
        if (a->key == nullptr)
            fail("EVP_EC_gen");
        a->cert = makeCert(a->key, a == caAuth_.get() ? "Norvane Test CA" : "Foreign Test CA",
                           nullptr, a->key, true, {}, serial_++);
    }
    ca_ = {toPem(caAuth_->cert), toPem(caAuth_->key)};
    foreign_ = {toPem(foreignAuth_->cert), toPem(foreignAuth_->key)};
}

// Defined here because unique_ptr needs the complete Authority type to delete it, and the header
// merely declares it.
TestPki::~TestPki() = default;

// The first DNS name doubles as the common name, or "leaf" when there is none. The result holds
// PEM text alone, so the key and certificate objects can be freed before returning.
PemPair TestPki::issueLeaf(const std::vector<std::string>& dnsNames, bool byForeignCa) {
    Authority& a = byForeignCa ? *foreignAuth_ : *caAuth_;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr)
        fail("EVP_EC_gen");
    X509* cert = makeCert(key, dnsNames.empty() ? "leaf" : dnsNames.front(), a.cert, a.key, false,
                          dnsNames, serial_++);
    PemPair out{toPem(cert), toPem(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

std::string TestPki::writeCaFile(const std::string& dir, const std::string& name) const {
    std::string path = dir + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path, std::ios::binary) << ca_.certPem;
    return path;
}

// Takes over fd and ssl and releases both in the destructor. The flag is held by reference, so its
// owner must outlive the connection.
ServerConnection::ServerConnection(int fd, SSL* ssl, const std::atomic<bool>& stopping)
    : fd_(fd), ssl_(ssl), stopping_(stopping) {}

ServerConnection::~ServerConnection() {
    // SSL_set_fd does not pass ownership of the descriptor, so freeing the SSL leaves it open and
    // it is closed separately.
    if (ssl_)
        SSL_free(ssl_);
    ::close(fd_);
}

size_t ServerConnection::read(uint8_t* buf, size_t len, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!stopping_.load() && std::chrono::steady_clock::now() < deadline) {
        // Bytes that OpenSSL has already decrypted are invisible to poll, so the socket is polled
        // only when none are pending; otherwise a read could wait for data it already has.
        if (ssl_ && SSL_pending(ssl_) == 0) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
        } else if (!ssl_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
        }
        if (ssl_) {
            size_t got = 0;
            if (SSL_read_ex(ssl_, buf, len, &got) == 1)
                return got;
            // WANT_READ also arises when just part of a TLS record has come and the socket's 50 ms
            // receive time-out expires. The loop then goes round again and checks the deadline and
            // stopping_.
            int err = SSL_get_error(ssl_, 0);
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
                continue;
            // Entries left in the thread's error queue would distort what SSL_get_error reports
            // for later calls.
            ERR_clear_error();
            return 0;
        }
        ssize_t n = ::recv(fd_, buf, len, 0);
        if (n > 0)
            return static_cast<size_t>(n);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        return 0;
    }
    return 0;
}

// The time-out applies to each read, not to the whole, so a slow peer can stretch the total. On
// false, out still has n bytes, of which just those received are filled.
bool ServerConnection::readExactly(std::vector<uint8_t>& out, size_t n, int timeoutMs) {
    out.resize(n);
    size_t have = 0;
    while (have < n) {
        size_t got = read(out.data() + have, n - have, timeoutMs);
        if (got == 0)
            return false;
        have += got;
    }
    return true;
}

// Continues after partial writes until everything is sent; a length of zero succeeds at once. This
// loop does not look at stopping_.
bool ServerConnection::write(const void* data, size_t len) {
    auto* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
        if (ssl_) {
            size_t put = 0;
            if (SSL_write_ex(ssl_, p, len, &put) != 1) {
                ERR_clear_error();
                return false;
            }
            p += put;
            len -= put;
        } else {
            // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE.
            ssize_t n = ::send(fd_, p, len, MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                return false;
            }
            p += n;
            len -= static_cast<size_t>(n);
        }
    }
    return true;
}

// Reads and drops raw bytes from the socket, below the TLS layer. The SSL object never sees them,
// so nothing can be read through it afterwards. A socket error such as a reset counts as a close,
// too.
bool ServerConnection::waitForPeerClose(int timeoutMs) {
    uint8_t buf[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline && !stopping_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0)
            return true;
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return true;
    }
    return false;
}

// Looks at the socket alone: data already inside the SSL object does not count, while a hang-up
// does. It ignores stopping_, so stop() may have to wait for the full time-out.
bool ServerConnection::waitReadable(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

void ServerConnection::idle(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline && !stopping_.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string ServerConnection::cipherName() const {
    // This is the standard name, starting with TLS_, not the OpenSSL name that Options::cipherList
    // takes.
    return ssl_ ? SSL_CIPHER_standard_name(SSL_get_current_cipher(ssl_)) : "";
}

std::string ServerConnection::protocolName() const {
    return ssl_ ? SSL_get_version(ssl_) : "";
}

TlsTestServer::TlsTestServer(Options options, Handler handler)
    : options_(std::move(options)), handler_(std::move(handler)) {
    // The server side writes through OpenSSL's own socket BIO; a client that has gone away must
    // not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    if (!options_.plain && !options_.noHandshake) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        BIO* cb = BIO_new_mem_buf(options_.identity.certPem.data(),
                                  static_cast<int>(options_.identity.certPem.size()));
        X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
        BIO_free(cb);
        BIO* kb = BIO_new_mem_buf(options_.identity.keyPem.data(),
                                  static_cast<int>(options_.identity.keyPem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
        BIO_free(kb);
        if (!cert || !key || SSL_CTX_use_certificate(ctx_, cert) != 1 ||
            SSL_CTX_use_PrivateKey(ctx_, key) != 1)
            fail("server identity");
        // The context keeps its own references to the certificate and key, so the local ones are
        // dropped.
        X509_free(cert);
        EVP_PKEY_free(key);
        if (options_.tls12Only)
            SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
        // This list governs suites up to TLS 1.2. TLS 1.3 suites stay enabled regardless, so a
        // test that wants one particular listed suite must set tls12Only as well.
        if (!options_.cipherList.empty() &&
            SSL_CTX_set_cipher_list(ctx_, options_.cipherList.c_str()) != 1)
            fail("cipher list");
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, so the kernel picks a free one at bind and getsockname reads it back
    // below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 16) != 0)
        throw std::runtime_error("listen failed");
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because the thread at once uses the context and listening socket prepared
    // above.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TlsTestServer::~TlsTestServer() {
    // Workers create their SSL objects from ctx_, so they must have been joined before it is
    // freed.
    stop();
    if (ctx_)
        SSL_CTX_free(ctx_);
}

// The exchange lets the first caller through, and later calls return at once, including the
// destructor's after an explicit stop. A handler must not call this, since it would join its own
// thread.
void TlsTestServer::stop() {
    if (stopping_.exchange(true))
        return;
    ::shutdown(listenFd_, SHUT_RDWR);
    // With the acceptor joined, no further worker can be added, and the descriptor can be closed
    // without the loop polling a number that has since been reused.
    if (acceptor_.joinable())
        acceptor_.join();
    ::close(listenFd_);
    std::list<std::thread> workers;
    {
        std::lock_guard lk(lock_);
        workers.swap(workers_);
    }
    for (auto& t : workers)
        t.join();
}

void TlsTestServer::acceptLoop() {
    while (!stopping_.load()) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++accepted_;
        std::lock_guard lk(lock_);
        workers_.emplace_back([this, fd] {
            // A blocked receive returns after 50 ms, which gives the handshake and read loops the
            // chance to notice stopping_ or their deadline.
            timeval tv{0, 50000};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            SSL* ssl = nullptr;
            if (options_.noHandshake) {
                ServerConnection c(fd, nullptr, stopping_);
                // Holds the connection open in silence for up to a minute, or until the server
                // stops.
                c.idle(60000);
                return;
            }
            if (!options_.plain) {
                ssl = SSL_new(ctx_);
                SSL_set_fd(ssl, fd);
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                int rc;
                while ((rc = SSL_accept(ssl)) != 1) {
                    int err = SSL_get_error(ssl, rc);
                    if ((err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) &&
                        !stopping_.load() && std::chrono::steady_clock::now() < deadline)
                        continue;
                    // No ServerConnection exists yet, so a failed or overdue handshake has to
                    // release the SSL and the descriptor by hand.
                    ERR_clear_error();
                    SSL_free(ssl);
                    ::close(fd);
                    return;
                }
            }
            ServerConnection c(fd, ssl, stopping_);
            // An exception leaving a thread function would end the process. Here it just ends the
            // connection, and the test has to notice through its client side.
            try {
                handler_(c);
            } catch (...) {
            }
        });
    }
}

}  // namespace norvane::testsupport

namespace norvane::testsupport {

const std::string& testTempDir() {
    // Never destroyed, so never removed: servers and child processes of any test may still use
    // its files while the process exits.
    static const qorvel::commons::qvProcessLifetime<TempDir> dir("nv-tls");
    // Kept as a static string, so the returned reference stays valid for the rest of the process.
    static const std::string path = dir->path().string();
    return path;
}

TestPki& installTestTrust() {
    static const qorvel::commons::qvProcessLifetime<TestPki> pki;
    // The static initializer runs once, even with concurrent callers, so the file and the
    // variables are written a single time. Code that reads the variables must run after the first
    // call.
    static const bool installed = [] {
        std::string path = pki->writeCaFile(testTempDir());
        ::setenv("NORVANE_CA_FILE", path.c_str(), 1);
        ::setenv("NORVANE_SERVER_NAME", kTestServerName, 1);
        return true;
    }();
    (void)installed;
    return *pki;
}

}  // namespace norvane::testsupport

namespace norvane::testsupport {

// An empty NV_BINARY_DIR counts as unset. Otherwise two path components are cut from the running
// program: /b/tests/prog gives /b.
std::string binaryDir() {
    if (const char* d = std::getenv("NV_BINARY_DIR"); d != nullptr && *d != '\0')
        return d;
    char exe[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
    for (int i = 0; i < 2; ++i)
        path = path.substr(0, path.rfind('/'));
    return path;
}

}  // namespace norvane::testsupport
