/*
 * Provides the TLS server context and the SHA-256 hash of the server certificate. The constructor
 * first calls create() if a needed file is missing, then loads certificate and key from disk, so
 * fresh and existing files take the same path. create() makes a self-signed CA and a server
 * certificate signed by it, using newCert(), addExt() and sign() in that order, and stores them
 * through PlatformFiles.
 */
#include "PlatformPki.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

#include "PlatformFiles.h"

namespace norvane::devplatform {

namespace {

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

// Reports the oldest error in the thread's OpenSSL queue and clears the rest, so that a later
// failure does not show a stale cause.
[[noreturn]] void sslFail(const std::string& what) {
    unsigned long e = ERR_get_error();
    char buf[256] = "";
    if (e != 0)
        ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    throw std::runtime_error(what + (e != 0 ? std::string(": ") + buf : std::string()));
}

PKey newKey() {
    PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        sslFail("cannot generate a P-256 key");
    return key;
}

// The context gives OpenSSL both certificates: "hash" is computed from the subject's public key,
// and "keyid" is copied from the issuer's subject key identifier. Both must be set before the
// extension that uses them is added.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr)
        sslFail("cannot make a certificate extension");
    // Adds a copy at the end (-1), so ext is still owned here and must be freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// With a null issuer the certificate names itself as issuer. The result is unsigned; the caller
// adds extensions and then signs.
Cert newCert(EVP_PKEY* key, const std::string& commonName, X509* issuer) {
    Cert cert(X509_new());
    if (!cert)
        sslFail("cannot make a certificate");
    // The field counts from zero, so 2 means version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        sslFail("no random serial");
    // Clears the top bit, so the DER integer needs no extra leading zero byte and stays within 16
    // bytes: 0xFF becomes 0x7F.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starts an hour in the past, so a client whose clock is somewhat behind does not find the
    // certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // 3650 days from now; leap days are not counted.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Norvane loopback platform"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    // For a self-signed certificate this copies its own subject, so the name entries above must
    // already be in place.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    return cert;
}

// Must come last, because the signature covers the extensions and all other fields. key is the
// issuer's key, not the one inside the certificate.
void sign(X509* cert, EVP_PKEY* key) {
    if (X509_sign(cert, key, EVP_sha256()) == 0)
        sslFail("cannot sign a certificate");
}

std::string pemOf(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
        sslFail("cannot write a certificate");
    // data points into memory owned by the BIO, so it is copied into the string before bio is
    // freed on return.
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

// No cipher or passphrase is given, so the PEM text holds the key unencrypted; create stores it
// with mode 0600.
std::string pemOf(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        sslFail("cannot write a key");
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

}  // namespace

PlatformPki::PlatformPki(const std::filesystem::path& dir, const std::string& serverName)
    : dir_(dir) {
    std::error_code ec;
    // One missing file of the three renews the whole set, CA included, so clients that trust the
    // old CA or the old hash need the new one. The CA key is not checked, since only create uses
    // it.
    if (!std::filesystem::exists(dir_ / kServerCertFile, ec) ||
        !std::filesystem::exists(dir_ / kServerKeyFile, ec) ||
        !std::filesystem::exists(dir_ / kCaFile, ec))
        create(serverName);

    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr)
        sslFail("cannot make a TLS context");
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    const std::string certPath = (dir_ / kServerCertFile).string();
    const std::string keyPath = (dir_ / kServerKeyFile).string();
    if (SSL_CTX_use_certificate_chain_file(ctx_, certPath.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, keyPath.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx_) != 1) {
        // A constructor that throws does not run its destructor, so the context is freed here.
        SSL_CTX_free(ctx_);
        ctx_ = nullptr;
        sslFail("cannot load the server certificate from " + dir_.string());
    }
    // Borrowed from the context, so it must not be freed.
    X509* leaf = SSL_CTX_get0_certificate(ctx_);
    certHash_.resize(32);
    unsigned int len = 0;
    X509_digest(leaf, EVP_sha256(), certHash_.data(), &len);
    certHash_.resize(len);
}

PlatformPki::~PlatformPki() {
    SSL_CTX_free(ctx_);
}

void PlatformPki::create(const std::string& serverName) {
    PKey caKey = newKey();
    Cert ca = newCert(caKey.get(), "Norvane loopback test CA", nullptr);
    addExt(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExt(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Has to be there before the server certificate is made, whose authority key identifier is
    // taken from it.
    addExt(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    sign(ca.get(), caKey.get());

    PKey key = newKey();
    Cert leaf = newCert(key.get(), serverName, ca.get());
    addExt(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExt(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    addExt(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    addExt(leaf.get(), ca.get(), NID_subject_alt_name,
           ("DNS:" + serverName + ",IP:127.0.0.1").c_str());
    addExt(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    sign(leaf.get(), caKey.get());

    // Keys first: a certificate never lands without its key.
    PlatformFiles::writeAtomically(dir_ / kCaKeyFile, pemOf(caKey.get()), 0600);
    PlatformFiles::writeAtomically(dir_ / kServerKeyFile, pemOf(key.get()), 0600);
    PlatformFiles::writeAtomically(dir_ / kServerCertFile, pemOf(leaf.get()), 0644);
    // Written last: if a first run stops earlier, this file is missing and the next constructor
    // creates the whole set again.
    PlatformFiles::writeAtomically(dir_ / kCaFile, pemOf(ca.get()), 0644);
}

}  // namespace norvane::devplatform
