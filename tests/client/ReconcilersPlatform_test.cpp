// Both certificate reconcilers over the real connection, end to end against the loopback
// platform on 127.0.0.1: sending to handsets, their delivery reports, and a message from an
// identity the receiver does not know yet.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ConnectionTestSupport.h"
#include "DevPlatform.h"
#include "client/CertReconcilerInbound.h"
#include "client/CertReconcilerOutbound.h"
#include "client/ERR.h"
#include "client/MsgBody.h"
#include "client/PktDeliveryReport.h"
#include "client/PktMessage.h"
#include "client/SQLLiteDataProvider.h"
#include "commons/qvLifetime.h"
#include "support/DevPlatformProcess.h"
#include "support/KsTestDir.h"

namespace norvane::client {
namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using devplatform::DevPlatform;
using Key = crng::Crng25519::Key;

// Only warnings and errors of the client log are printed.
const bool kQuietLog = (log2::Log::setDisplayPriority(log2::Log::WARN), true);

constexpr int kHandsets = 12;

// One platform directory for the whole program (its trust settings are read once per process);
// the record files grow from test to test, so each test counts from where it started.
const fs::path& sharedPlatformDir() {
    static const qorvel::commons::qvProcessLifetime<const fs::path> dir([] {
        const fs::path d = fs::path(norvane::testsupport::testTempDir()) / "reconcilers";
        fs::create_directories(d);
        fs::permissions(d, fs::perms::owner_all);
        std::ofstream list(d / "handsets.txt");
        for (int i = 1; i <= kHandsets; ++i)
            list << 15550100000 + i << "\n";
        return d;
    }());
    return *dir;
}

// An identity store that counts the certificate answers the connection stores, by phone number or
// id, and can hold the socket thread at the next save until released.
class GatedStore : public SQLLiteDataProvider {
public:
    using SQLLiteDataProvider::SQLLiteDataProvider;

    void certAnswersSave(const std::vector<CertAnswer>& answers) override {
        {
            std::unique_lock lk(lock);
            for (const CertAnswer& a : answers)
                ++saves[a.phoneNum.value_or(std::to_string(a.id.raw))];
            ++arrived;
            changed.notify_all();
            changed.wait(lk, [&] { return !gateClosed; });
        }
        SQLLiteDataProvider::certAnswersSave(answers);
    }
    void closeGate() {
        std::lock_guard lk(lock);
        gateClosed = true;
        arrived = 0;
    }
    bool waitForArrival() {
        std::unique_lock lk(lock);
        return changed.wait_for(lk, 10s, [&] { return arrived > 0; });
    }
    void openGate() {
        std::lock_guard lk(lock);
        gateClosed = false;
        changed.notify_all();
    }
    int savesFor(const std::string& key) {
        std::lock_guard lk(lock);
        return saves[key];
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool gateClosed = false;
    int arrived = 0;
    std::map<std::string, int> saves;
};

// The receiver at the end of the chain: the events as texts, and the packets themselves.
class PacketRecorder : public Recorder {
public:
    void onMessage(const std::shared_ptr<PktMessage>& m) override {
        {
            std::lock_guard lk(packetLock);
            messages.push_back(m);
        }
        Recorder::onMessage(m);
    }
    void onDelivery(const std::shared_ptr<PktDeliveryReport>& r) override {
        {
            std::lock_guard lk(packetLock);
            reports.push_back(r);
        }
        Recorder::onDelivery(r);
    }
    std::vector<std::shared_ptr<PktMessage>> receivedMessages() {
        std::lock_guard lk(packetLock);
        return messages;
    }
    std::vector<std::shared_ptr<PktDeliveryReport>> receivedReports() {
        std::lock_guard lk(packetLock);
        return reports;
    }

private:
    std::mutex packetLock;
    std::vector<std::shared_ptr<PktMessage>> messages;
    std::vector<std::shared_ptr<PktDeliveryReport>> reports;
};

// A client as the command-line program puts it together: connection → inbound reconciler →
// outbound reconciler → the application's receiver.
struct Client {
    std::string identityFile;
    std::shared_ptr<GatedStore> store;
    std::shared_ptr<Connection> conn;
    std::shared_ptr<CertReconcilerInbound> inbound;
    std::shared_ptr<CertReconcilerOutbound> outbound;
    std::shared_ptr<PacketRecorder> rec = std::make_shared<PacketRecorder>();
};

class ReconcilersPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        SSLConnector::connectTimeout = 2000;
        SSLConnector::handshakeTimeout = 2000;
        platform.followCertificateAnswersWith([this](const std::string& phone, int64_t asker) {
            std::lock_guard lk(followLock);
            return followUp ? followUp(phone, asker) : devplatform::CertificateFollowUp{};
        });
        port = platform.start(sharedPlatformDir(), 0);
        norvane::testsupport::setClientEnvironment(
            norvane::testsupport::readClientEnv(sharedPlatformDir()));
        crng::Crng25519::setMaster(nullptr);
        handsets = platform.handsets();
        ASSERT_GE(handsets.size(), 2u);
        for (const char* f : {DevPlatform::kInboxFile, DevPlatform::kAcksFile})
            baseline[f] = norvane::testsupport::readJsonLines(sharedPlatformDir() / f).size();
    }
    void TearDown() override {
        for (auto& c : clients) {
            c->outbound->shutdownAsync();
            EXPECT_TRUE(stopConnection(*c->conn));
            c->conn->clearCallback();  // the connection and the reconcilers refer to each other
            c->inbound->clearCallback();
            c->outbound->clearCallback();
        }
        clients.clear();
        platform.stop();
    }

    // A new client, signed up under email and logged in.
    Client& signedUp(const std::string& email) {
        auto c = std::make_unique<Client>();
        const auto dir = fs::path(norvane::testsupport::testTempDir()) /
                         ::testing::UnitTest::GetInstance()->current_test_info()->name() / email;
        fs::create_directories(dir);
        fs::remove(dir / "identity.db");
        c->identityFile = (dir / "identity.db").string();
        c->store = std::make_shared<GatedStore>(c->identityFile);
        c->conn = Connection::create(c->store, true, fastTimings());
        c->conn->setDestAddr("127.0.0.1", port);
        c->inbound = std::make_shared<CertReconcilerInbound>(c->conn, c->store);
        c->conn->setCallback(c->inbound);
        c->outbound = std::make_shared<CertReconcilerOutbound>(c->inbound, c->store);
        c->inbound->setCallback(c->outbound);
        c->outbound->setCallback(c->rec);
        clients.push_back(std::move(c));
        Client& client = *clients.back();

        iConnection& api = *client.outbound;
        api.signupApi(email, "en-US", nullptr);
        EXPECT_TRUE(client.rec->waitFor("needPin"));
        EXPECT_TRUE(api.waitUntilIdle(10000));
        std::ifstream codeFile(sharedPlatformDir() / "codes" / email);
        std::string code;
        codeFile >> code;
        api.signupApiAuthCode(code);
        EXPECT_TRUE(client.rec->waitFor("signupComplete"));
        EXPECT_TRUE(api.waitUntilIdle(10000));
        api.login();
        EXPECT_TRUE(api.waitUntilAuthenticated(10000));
        return client;
    }

    // The records added to a platform file during this test, waiting (bounded) for n of them.
    std::vector<nlohmann::json> newLines(const char* file, size_t n) {
        auto all =
            norvane::testsupport::waitForJsonLines(sharedPlatformDir() / file, baseline[file] + n);
        return std::vector<nlohmann::json>(
            all.begin() + static_cast<std::ptrdiff_t>(baseline[file]), all.end());
    }

    static std::string textOf(const PktMessage& m) {
        auto body = m.getBody()->body.getAs<MsgBody>();
        return body ? body->contents.get().value_or("") : "";
    }

    // What the platform does after each certificate answer by phone; set by a test.
    void followCertificateAnswers(devplatform::CertificateFollowUpHook hook) {
        std::lock_guard lk(followLock);
        followUp = std::move(hook);
    }

    // Sends to the numbers as the command-line client does: every certificate asked for at
    // once, the counter stepped while the answers travel, then the messages in order.
    static void sendAsARun(Client& c, const std::vector<std::string>& phones,
                           const std::string& text) {
        c.store->expectCertAnswers(phones);
        auto pending = c.outbound->requestDestCerts(phones);
        const int64_t id = c.store->counter();
        for (auto& p : pending)
            c.outbound->sendAMessageWithDestCert(*p, text, id, 1, -1);
    }

    std::mutex followLock;
    devplatform::CertificateFollowUpHook followUp;
    DevPlatform platform;
    int port = 0;
    std::vector<devplatform::HandsetInfo> handsets;
    std::map<std::string, size_t> baseline;
    std::vector<std::unique_ptr<Client>> clients;
};

TEST_F(ReconcilersPlatformTest, TwoHandsetsReceiveTheirMessagesAndAnUnknownNumberFails) {
    Client& c = signedUp("sender1@example.test");
    const int64_t me = c.conn->getSubid()->raw;
    struct Send {
        std::string phone;
        std::string text;
        int32_t category;
        bool known;
    };
    const std::vector<Send> sends = {
        {handsets[0].phone, "Backup of db-1 failed at 02:00 \xe2\x80\x94 retry 3/3", 1, true},
        {"+15550199999", "nobody has this number", 1, false},
        {handsets[1].phone, "Weekly report is ready", 4, true},
    };
    int64_t id = 500;
    for (const Send& s : sends) {
        SCOPED_TRACE(s.phone);
        if (s.known) {
            EXPECT_NO_THROW(
                c.outbound->sendAMessageWithWaitForDestCert(s.phone, s.text, ++id, s.category, -1));
        } else {
            EXPECT_THROW(
                c.outbound->sendAMessageWithWaitForDestCert(s.phone, s.text, ++id, s.category, -1),
                CertificateDoesNotExistException);
        }
    }

    const auto inbox = newLines(DevPlatform::kInboxFile, 2);
    ASSERT_EQ(inbox.size(), 2u);
    const std::vector<std::pair<size_t, int64_t>> landed = {{0, 501}, {2, 503}};
    for (size_t i = 0; i < landed.size(); ++i) {
        const Send& s = sends[landed[i].first];
        SCOPED_TRACE(s.phone);
        EXPECT_EQ(inbox[i]["phone"], s.phone);
        EXPECT_EQ(inbox[i]["content"], s.text);
        EXPECT_EQ(inbox[i]["category"], s.category);
        EXPECT_EQ(inbox[i]["messageId"], landed[i].second);
        EXPECT_EQ(inbox[i]["from"], me);
    }

    // Each handset's report comes back verified, is acknowledged and reaches the application.
    ASSERT_TRUE(c.rec->waitFor("delivery", 2));
    const auto reports = c.rec->receivedReports();
    ASSERT_EQ(reports.size(), 2u);
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_TRUE(reports[i]->isValid());
        EXPECT_EQ(reports[i]->getSigId()->raw, handsets[i].subid);
        EXPECT_EQ(reports[i]->getMsgId(), landed[i].second);
    }
    const auto acks = newLines(DevPlatform::kAcksFile, 2);
    ASSERT_EQ(acks.size(), 2u);
    for (size_t i = 0; i < acks.size(); ++i) {
        EXPECT_EQ(acks[i]["identity"], me);
        EXPECT_EQ(acks[i]["to"], handsets[i].subid);
        EXPECT_EQ(acks[i]["messageId"], landed[i].second);
    }
    EXPECT_EQ(c.rec->count("certError:+15550199999:" +
                           std::to_string(ERR::SUBCERTID_NOT_FOUND.getCode())),
              1);
}

TEST_F(ReconcilersPlatformTest, SendersWaitingForTheSameNumberShareOneRequest) {
    Client& c = signedUp("sender2@example.test");
    const std::string phone = handsets[0].phone;
    // The socket thread is held at storing the answer until both senders wait for it.
    c.store->closeGate();
    std::atomic<int> failures{0};
    auto sendOne = [&](int64_t id) {
        try {
            c.outbound->sendAMessageWithWaitForDestCert(phone, "shared " + std::to_string(id), id,
                                                        1, -1);
        } catch (const std::exception&) {
            ++failures;
        }
    };
    std::thread first(sendOne, 601);
    ASSERT_TRUE(c.store->waitForArrival());
    std::thread second(sendOne, 602);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (c.outbound->getWaitingThreadCount(phone) < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(c.outbound->getWaitingThreadCount(phone), 2);
    c.store->openGate();
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);

    // A later request on the same connection is answered after any second answer would be.
    c.outbound->sendAMessageWithWaitForDestCert(handsets[1].phone, "after", 603, 1, -1);
    EXPECT_EQ(c.store->savesFor(phone), 1);
    const auto inbox = newLines(DevPlatform::kInboxFile, 3);
    ASSERT_EQ(inbox.size(), 3u);
    std::vector<std::string> texts;
    for (const auto& l : inbox)
        texts.push_back(l["content"]);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"after", "shared 601", "shared 602"}));
}

TEST_F(ReconcilersPlatformTest, AMessageFromAnUnknownIdentityIsHeldUntilItsCertificateArrives) {
    Client& receiver = signedUp("receiver@example.test");
    Client& sender = signedUp("colleague@example.test");
    const int64_t senderId = sender.conn->getSubid()->raw;
    ASSERT_FALSE(receiver.store->certExists(crng::SubCertId(senderId)));

    // The sender addresses the receiver's public key directly.
    std::shared_ptr<Key> mine = receiver.conn->getMyKey();
    auto to = std::make_shared<Key>(128);
    to->setPublicEd(mine->exportRawPubKey(), 0);
    to->subid = mine->getSubId();
    auto m = CertReconcilerOutbound::buildMessagePacket(sender.conn->getMyKey(), to, 777,
                                                        "from a colleague", 2);
    sender.conn->sendMessage(*m, -1);

    ASSERT_TRUE(receiver.rec->waitFor("message"));
    const auto got = receiver.rec->receivedMessages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0]->isValid());
    EXPECT_EQ(textOf(*got[0]), "from a colleague");
    EXPECT_EQ(got[0]->getFromId()->raw, senderId);
    EXPECT_EQ(got[0]->getMsgSeq(), 777);
    // It could be read only after the sender's certificate was fetched by id and stored; the
    // answer reaches the application after the replay.
    EXPECT_EQ(receiver.store->savesFor(std::to_string(senderId)), 1);
    EXPECT_TRUE(receiver.rec->waitFor("cert:" + std::to_string(senderId) + ":null"));
    EXPECT_EQ(receiver.inbound->getWaitingEntryCount(), 0u);
}

// A first send to handsets whose certificates are not stored yet commits the counter step and
// then all their certificates in one step; a second send to them commits the counter alone.
TEST_F(ReconcilersPlatformTest, AFirstSendToNewHandsetsCommitsTheirCertificatesOnce) {
    Client& c = signedUp("first-run@example.test");
    std::vector<std::string> phones;
    for (const auto& h : handsets)
        phones.push_back(h.phone);
    ASSERT_EQ(phones.size(), static_cast<size_t>(kHandsets));
    for (const char* run : {"first", "again"}) {
        SCOPED_TRACE(run);
        const int64_t before = norvane::testsupport::fileChangeCounter(c.identityFile);
        sendAsARun(c, phones, std::string(run) + " run");
        const bool first = std::string(run) == "first";
        EXPECT_EQ(norvane::testsupport::fileChangeCounter(c.identityFile),
                  before + (first ? 2 : 1));
    }
    for (const auto& h : handsets)
        EXPECT_EQ(c.store->rawCertLoad(h.phone), h.record) << h.phone;
    EXPECT_EQ(newLines(DevPlatform::kInboxFile, 2 * handsets.size()).size(), 2 * handsets.size());
}

// Certified answers the platform pushes for numbers this client never asked for are dropped:
// the identity file stays as it was, and the application hears nothing of them.
TEST_F(ReconcilersPlatformTest, PushedAnswersForNumbersNotAskedForLeaveTheIdentityFileUnchanged) {
    Client& c = signedUp("pushed@example.test");
    const std::string asked = handsets[0].phone;
    c.outbound->sendAMessageWithWaitForDestCert(asked, "stores the asked one", 801, 1, -1);
    const int64_t before = norvane::testsupport::fileChangeCounter(c.identityFile);

    // The platform's threads may call the hook after the test body returned: it holds what it
    // uses.
    auto pushing = std::make_shared<std::atomic<bool>>(true);
    followCertificateAnswers([this, asked, pushing](const std::string& phone, int64_t) {
        devplatform::CertificateFollowUp next;
        if (phone == asked && pushing->exchange(false))
            for (size_t i = 1; i < handsets.size(); ++i)
                next.unasked.push_back(
                    {handsets[i].phone, {handsets[i].subid, handsets[i].record}});
        return next;
    });
    c.outbound->sendAMessageWithWaitForDestCert(asked, "followed by pushed answers", 802, 1, -1);
    // Answered after the pushed answers were read.
    c.outbound->sendAMessageWithWaitForDestCert(asked, "after them", 803, 1, -1);

    EXPECT_FALSE(pushing->load());
    EXPECT_EQ(norvane::testsupport::fileChangeCounter(c.identityFile), before);
    for (size_t i = 1; i < handsets.size(); ++i) {
        EXPECT_FALSE(c.store->certExists(handsets[i].phone)) << handsets[i].phone;
        EXPECT_EQ(
            c.rec->count("cert:" + std::to_string(handsets[i].subid) + ":" + handsets[i].phone), 0);
    }
}

// The platform answers one certificate request and closes: the client logs in again and asks
// once more for the certificates still awaited, so every message goes out.
TEST_F(ReconcilersPlatformTest, CertificatesStillAwaitedWhenTheConnectionIsLostAreAskedForAgain) {
    Client& c = signedUp("lost@example.test");
    auto closing = std::make_shared<std::atomic<bool>>(true);
    followCertificateAnswers([closing](const std::string&, int64_t) {
        devplatform::CertificateFollowUp next;
        next.close = closing->exchange(false);
        return next;
    });
    const std::vector<std::string> phones = {handsets[0].phone, handsets[1].phone,
                                             handsets[2].phone};
    auto pending = c.outbound->requestDestCerts(phones);
    // The first answered may have come before the loss: its message goes out last, on the
    // new connection.
    for (size_t i : {1, 2, 0})
        EXPECT_NO_THROW(c.outbound->sendAMessageWithDestCert(*pending[i], "after the loss",
                                                             900 + static_cast<int64_t>(i), 1, -1));
    EXPECT_FALSE(closing->load());
    EXPECT_TRUE(c.rec->waitFor("authenticated", 2));
    std::vector<std::string> landed;
    for (const auto& l : newLines(DevPlatform::kInboxFile, 3))
        landed.push_back(l["phone"]);
    std::sort(landed.begin(), landed.end());
    EXPECT_EQ(landed, phones);
}

}  // namespace
}  // namespace norvane::client
