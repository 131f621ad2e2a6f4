// What the loopback platform keeps under its data directory.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "PlatformFiles.h"
#include "PlatformStore.h"
#include "crng/Crng25519.h"
#include "support/DevPlatformProcess.h"

namespace {

using namespace norvane;
using devplatform::DevPlatform;
using devplatform::PlatformFiles;
using testsupport::InProcessPlatform;

// Gives the permission bits, or 0 when stat fails, so a missing file fails a comparison with 0600
// instead of needing a check of its own.
unsigned modeOf(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// The caller owns the result and frees it with X509_free. It is null when the file cannot be
// opened or holds no PEM certificate.
X509* readCert(const std::filesystem::path& p) {
    FILE* f = std::fopen(p.c_str(), "r");
    if (f == nullptr)
        return nullptr;
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return cert;
}

// Verifies the server certificate against the CA file, for a DNS name or an IP address.
bool verifies(const std::string& caFile, const std::filesystem::path& leafFile,
              const std::string& name, bool ip) {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_load_file(store, caFile.c_str());
    X509* leaf = readCert(leafFile);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, leaf, nullptr);
    // The parameters belong to ctx and go with it, so they are not freed here.
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    // An address is matched against the certificate's IP entries and a host name against its DNS
    // entries, so the two need different setters.
    if (ip)
        X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
    else
        X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
    // An unreadable leaf counts as not verified, and the null test must come before the
    // verification.
    const bool ok = leaf != nullptr && X509_verify_cert(ctx) == 1;
    // The context refers to both the leaf and the store, so it is freed before them.
    X509_STORE_CTX_free(ctx);
    X509_free(leaf);
    X509_STORE_free(store);
    return ok;
}

TEST(DevPlatformFiles, FirstStartCreatesTheDirectoryWithPrivateModes) {
    InProcessPlatform server;
    const auto& dir = server.dir();
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(dir / "codes"), 0700u);
    for (const char* secret :
         {"ca.key", "server.key", "certifier.key", "state.json", "packets.log"}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(modeOf(dir / secret), 0600u);
    }
    // For these files the test asks just that they exist as regular files; their modes are left
    // open.
    for (const char* shared : {"ca.pem", "server.pem", "client.env", "handsets.txt"}) {
        SCOPED_TRACE(shared);
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / shared));
    }
    // No temporary file of the atomic writes is left behind.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

TEST(DevPlatformFiles, ClientEnvNamesACaThatVerifiesTheServerForTheTestName) {
    InProcessPlatform server;
    const auto env = server.env();
    ASSERT_EQ(env.size(), 3u);
    EXPECT_EQ(env.at("NORVANE_SERVER_NAME"), DevPlatform::kServerName);
    EXPECT_EQ(env.at("NORVANE_CA_FILE"), (server.dir() / "ca.pem").string());
    // 64 hex digits stand for a 32-byte key.
    EXPECT_EQ(env.at("NORVANE_CERTIFIER_KEY").size(), 64u);
    // The text parses as a certifier key.
    EXPECT_NO_THROW(crng::Crng25519::Key::master(env.at("NORVANE_CERTIFIER_KEY")));

    const auto leaf = server.dir() / "server.pem";
    const std::string ca = env.at("NORVANE_CA_FILE");
    EXPECT_TRUE(verifies(ca, leaf, DevPlatform::kServerName, false));
    EXPECT_TRUE(verifies(ca, leaf, "127.0.0.1", true));
    // The refusals show that the name takes part in the check: the chain alone would verify for
    // any name.
    EXPECT_FALSE(verifies(ca, leaf, "other.norvane.test", false));
    EXPECT_FALSE(verifies(ca, leaf, "127.0.0.2", true));

    X509* cert = readCert(leaf);
    ASSERT_NE(cert, nullptr);
    // The public key is borrowed from cert, so it must be used before the certificate is freed.
    EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(cert)), EVP_PKEY_EC);
    X509_free(cert);
}

TEST(DevPlatformFiles, ARestartKeepsKeysHandsetsAndPendingSignups) {
    InProcessPlatform server;
    // These are copies taken before the restart, so the later comparisons do not look at the
    // restarted platform twice.
    const auto envBefore = server.env();
    const auto handsetsBefore = server.platform().handsets();
    const std::string caBefore = testsupport::readFile(server.dir() / "ca.pem");
    server.restart();
    EXPECT_EQ(server.env(), envBefore);
    EXPECT_EQ(testsupport::readFile(server.dir() / "ca.pem"), caBefore);
    const auto handsetsAfter = server.platform().handsets();
    // The loop indexes both lists, so unequal sizes have to end the test here.
    ASSERT_EQ(handsetsAfter.size(), handsetsBefore.size());
    for (size_t i = 0; i < handsetsAfter.size(); ++i) {
        EXPECT_EQ(handsetsAfter[i].phone, handsetsBefore[i].phone);
        EXPECT_EQ(handsetsAfter[i].record, handsetsBefore[i].record);
        EXPECT_EQ(handsetsAfter[i].privateKey, handsetsBefore[i].privateKey);
    }
}

TEST(DevPlatformFiles, HandsetsFollowTheListAndKeepTheirKeys) {
    testsupport::TempDir temp;
    const auto dir = temp.path() / "p";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // store reads it. Of the seven lines two name a handset: the comment, the empty line, the
    // words and the lone plus sign are skipped, and the carriage return and the blanks around a
    // number are trimmed.
    std::ofstream(dir / "handsets.txt") << "# demo\n+4930123\r\n  4930456  \n\nnot-a-number\n+\n";
    std::vector<devplatform::HandsetInfo> first;
    {
        // This store is gone before the list is rewritten, so the second one can know the old keys
        // from the directory alone.
        devplatform::PlatformStore store(dir);
        first = store.handsets();
    }
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].phone, "+4930123");
    // A number written without a plus sign stays without one.
    EXPECT_EQ(first[1].phone, "4930456");

    // Opening the stream truncates the list: +4930123 goes, 4930456 stays and +4930789 is new.
    std::ofstream(dir / "handsets.txt") << "4930456\n+4930789\n";
    devplatform::PlatformStore store(dir);
    const auto second = store.handsets();
    ASSERT_EQ(second.size(), 2u);
    // The store's order is not that of the list, where 4930456 now comes first. The result agrees
    // with ordering by text, in which '+' sorts before '4'.
    EXPECT_EQ(second[1].phone, "4930456");
    EXPECT_EQ(second[1].privateKey, first[1].privateKey);
    EXPECT_EQ(second[1].subid, first[1].subid);
    EXPECT_EQ(second[0].phone, "+4930789");
    EXPECT_FALSE(store.certificateForPhone("+4930123").has_value());
    // The new handset takes the first place in the list but must not inherit the id of the handset
    // that was removed from there.
    EXPECT_NE(second[0].subid, first[0].subid);
    // Every handset id is distinct from every other.
    EXPECT_NE(second[0].subid, second[1].subid);
}

TEST(DevPlatformFiles, ConfirmationsSurviveARestart) {
    testsupport::TempDir temp;
    const auto dir = temp.path() / "p";
    const auto pub = crng::Crng25519::Key::newEphemeral()->exportRawPubKey();
    std::vector<uint8_t> cookie;
    std::string message;
    std::string code;
    {
        // The block ends this store with the sign-up still unconfirmed, so cookie and code have to
        // be recognised from what is on disk.
        devplatform::PlatformStore store(dir);
        ASSERT_EQ(store.beginSignup("later@example.com", "en-US", pub, cookie, message), 0);
        code = testsupport::readFile(store.codeFile("later@example.com"));
        // The file has one more character after the code, which would make the confirmation fail.
        code.pop_back();
    }
    devplatform::PlatformStore store(dir);
    devplatform::IssuedCertificate issued;
    ASSERT_EQ(store.confirmSignup(cookie, code, {}, issued, message), 0);
    EXPECT_EQ(store.identityPublicKey(issued.subid), pub);
    // The store before it is still open, so the confirmation must have reached the disk by the
    // time confirmSignup returned, not at destruction.
    devplatform::PlatformStore again(dir);
    // A repeated confirmation gets 129, whereas a sign-up that the store no longer knows gets 130,
    // as the next test shows.
    EXPECT_EQ(again.confirmSignup(cookie, code, {}, issued, message), 129);
    EXPECT_EQ(again.identityPublicKey(issued.subid), pub);
}

TEST(DevPlatformFiles, TheOldestUnconfirmedSignupMakesRoomAndTakesItsCodeAlong) {
    testsupport::TempDir temp;
    // With room for two unconfirmed sign-ups, the third one below pushes out the first.
    devplatform::PlatformStore store(temp.path() / "p", 2);
    const auto pub = crng::Crng25519::Key::newEphemeral()->exportRawPubKey();
    std::string message;
    std::vector<uint8_t> first, second, third;
    ASSERT_EQ(store.beginSignup("a@example.com", "en", pub, first, message), 0);
    // The code has to be read now, because its file disappears together with the sign-up.
    std::string codeA = testsupport::readFile(store.codeFile("a@example.com"));
    codeA.pop_back();
    ASSERT_EQ(store.beginSignup("b@example.com", "en", pub, second, message), 0);
    ASSERT_EQ(store.beginSignup("c@example.com", "en", pub, third, message), 0);
    EXPECT_FALSE(std::filesystem::exists(store.codeFile("a@example.com")));
    EXPECT_TRUE(std::filesystem::exists(store.codeFile("b@example.com")));
    devplatform::IssuedCertificate issued;
    EXPECT_EQ(store.confirmSignup(first, codeA, {}, issued, message), 130);
    // A confirmed sign-up is no longer pending and is kept.
    std::string codeB = testsupport::readFile(store.codeFile("b@example.com"));
    codeB.pop_back();
    ASSERT_EQ(store.confirmSignup(second, codeB, {}, issued, message), 0);
    std::vector<uint8_t> fourth;
    // Confirming b left c as the one pending sign-up, so d makes two and nothing has to give way.
    ASSERT_EQ(store.beginSignup("d@example.com", "en", pub, fourth, message), 0);
    // 129 instead of 130 shows that b is still known as confirmed.
    EXPECT_EQ(store.confirmSignup(second, codeB, {}, issued, message), 129);
    EXPECT_TRUE(std::filesystem::exists(store.codeFile("c@example.com")));
}

TEST(DevPlatformFiles, SafeFileNames) {
    struct Case {
        std::string in, out;
    };
    // A dot is replaced at the start of a name and kept elsewhere, so "../" becomes "_._" and can
    // no longer climb out of a directory. Separators, blanks and line ends turn into one
    // underscore apiece, an empty name becomes a single underscore, and 300 characters are cut to
    // 128.
    const std::vector<Case> cases = {
        {"ops@example.com", "ops@example.com"},
        {"../../etc/passwd", "_._.._etc_passwd"},
        {".hidden@x", "_hidden@x"},
        {"a/b\\c d\n", "a_b_c_d_"},
        {"", "_"},
        {std::string(300, 'a'), std::string(128, 'a')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlatformFiles::safeFileName(c.in), c.out) << c.in;
}

}  // namespace
