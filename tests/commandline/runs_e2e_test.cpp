// The norvane program against the loopback platform: sign-up with the e-mailed code, sends to
// known and unknown handsets, and the failures a user meets.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/CertInfo.h"
#include "client/ERR.h"
#include "client/PktPingPong.h"
#include "client/SQLLiteDataProvider.h"
#include "client/TAG.h"
#include "commandline/NVXLSignup.h"
#include "ks/SqliteDb.h"
#include "support/KsTestDir.h"
#include "support/PlatformFixture.h"

namespace norvane::commandline {
namespace {

using testsupport::ChildResult;
using testsupport::kHandset1;
using testsupport::kHandset2;
using testsupport::PlatformFixture;

const std::string kIntro =
    "An authentication code has been sent to the email address provided above. You need to enter "
    "this code to "
    "continue with the signup process.\n\n";
const std::string kPrompt = "Authentication Code:\n";
const std::string kQuit = "Quitting program. Signup is not complete.\n";
const std::string kContent = "Disk full on db1";

unsigned modeOf(const std::filesystem::path& p) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

std::string sentLine(const std::string& dest, int64_t id) {
    return "Message sent to " + dest + ", message id " + std::to_string(id) + " with content '" +
           kContent + "'\n";
}

// The console lines without the client log's lines; a log line with a failure is followed by its
// trace up to an empty line (a failure without a message is its type name alone).
std::string withoutClientLog(const std::string& out) {
    static const re2::RE2 logLine("[0-9]{4}[A-Z][a-z]{2}[0-9]{2}-[0-9]{6}\\.[0-9]{3} [A-Z?]{4}:.*");
    std::istringstream lines(out);
    std::string line, kept;
    bool inTrace = false;
    while (std::getline(lines, line)) {
        if (re2::RE2::FullMatch(line, logLine)) {
            inTrace = true;
        } else if (inTrace &&
                   (line.empty() || line.rfind("  at ", 0) == 0 ||
                    line.find(": ") != std::string::npos || line.find(' ') == std::string::npos)) {
            if (line.empty())
                inTrace = false;
        } else {
            inTrace = false;
            kept += line + "\n";
        }
    }
    return kept;
}

// The platform's inbox once it holds at least count entries (bounded wait), one JSON object a line.
std::vector<nlohmann::json> inboxEntries(const PlatformFixture& platform, size_t count) {
    std::vector<nlohmann::json> entries;
    for (int waited = 0; waited <= 5000; waited += 20) {
        entries.clear();
        std::istringstream lines(testsupport::readFile(platform.platformDir() / "inbox.jsonl"));
        std::string line;
        while (std::getline(lines, line))
            if (!line.empty())
                entries.push_back(nlohmann::json::parse(line, nullptr, false));
        if (entries.size() >= count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return entries;
}

void expectRun(const ChildResult& r, const std::string& out, int status, const std::string& what) {
    EXPECT_EQ(r.out, out) << what;
    EXPECT_EQ(r.status, status) << what << "\nstderr: " << r.err;
}

TEST(NorvaneRuns, SignupThenSendToKnownAndUnknownHandsets) {
    PlatformFixture platform;
    const ChildResult signup = platform.signup("ops@example.com");
    expectRun(signup, kIntro + kPrompt + "Signup successful\n", 0, "signup");
    const auto identity = platform.defaultIdentityFile();
    EXPECT_EQ(modeOf(identity), 0600u);
    EXPECT_EQ(modeOf(identity.parent_path()), 0700u);

    expectRun(
        platform.send({kHandset1, kHandset2, "15559999999"}),
        sentLine(kHandset1, 1) + sentLine(kHandset2, 1) + "Error sending message to 15559999999\n",
        0, "two known, one unknown");
    // Both handsets received the one message id, with the text and the alert code.
    const auto inbox = inboxEntries(platform, 2);
    std::set<std::string> phones;
    for (const auto& e : inbox) {
        phones.insert(e.value("phone", ""));
        EXPECT_EQ(e.value("content", ""), kContent) << e.dump();
        EXPECT_EQ(e.value("category", 0), 1) << e.dump();
        EXPECT_EQ(e.value("messageId", int64_t{0}), 1) << e.dump();
    }
    EXPECT_EQ(inbox.size(), 2u);
    EXPECT_EQ(phones, (std::set<std::string>{kHandset1, kHandset2}));

    // The brief form at -q; the id moves once per run.
    expectRun(platform.send({kHandset2}, {"-q"}), "Message sent. Message ID:2\n", 0, "brief");
    expectRun(platform.send({kHandset1}, {"--msgid=-7"}), sentLine(kHandset1, -7), 0, "given id");
    expectRun(platform.send({"15559999998", "15559999999"}),
              "Error sending message to 15559999998\nError sending message to 15559999999\n"
              "Error sending to all recipients\n",
              1, "all unknown");
    expectRun(platform.send({kHandset1}, {"--msgid", "x42"}),
              "Value of parameter msgid 'x42' is not a number\n", 1, "bad id");
}

// Every run asks the platform for the destinations' certificates; once they are stored, a run
// commits only the step of the message-id counter to the identity file.
TEST(NorvaneRuns, SendsToKnownHandsetsCommitOnlyTheMessageId) {
    PlatformFixture platform;
    ASSERT_EQ(platform.signup("ops@example.com").status, 0);
    const std::string identity = platform.defaultIdentityFile().string();
    auto keyRows = [&] {
        ks::SqliteDb db(identity);
        ks::SqliteDb::Statement st(db, "SELECT id, phoneNum, hex(key) FROM key ORDER BY id");
        std::string rows;
        while (st.step())
            rows += std::to_string(st.columnInt64(0)) + "|" + st.columnText(1).value_or("null") +
                    "|" + st.columnText(2).value_or("") + "\n";
        return rows;
    };
    const int64_t signedUp = testsupport::fileChangeCounter(identity);
    expectRun(platform.send({kHandset1, kHandset2}),
              sentLine(kHandset1, 1) + sentLine(kHandset2, 1), 0, "first send");
    // The counter's step and one save of the new certificates.
    EXPECT_EQ(testsupport::fileChangeCounter(identity), signedUp + 2);
    const std::string stored = keyRows();
    EXPECT_NE(stored.find(std::string("|") + kHandset1 + "|"), std::string::npos) << stored;
    EXPECT_NE(stored.find(std::string("|") + kHandset2 + "|"), std::string::npos) << stored;

    for (int64_t id : {2, 3}) {
        const int64_t before = testsupport::fileChangeCounter(identity);
        expectRun(platform.send({kHandset1, kHandset2}),
                  sentLine(kHandset1, id) + sentLine(kHandset2, id), 0, "known handsets");
        EXPECT_EQ(testsupport::fileChangeCounter(identity), before + 1);
        EXPECT_EQ(keyRows(), stored);
    }
}

// The handsets 15550100001 to 15550100010.
std::vector<std::string> tenHandsets() {
    std::vector<std::string> numbers;
    for (int i = 1; i <= 10; ++i)
        numbers.push_back("155501000" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    return numbers;
}

// A platform serving the ten handsets, with the hook run before each message.
PlatformFixture::Prepare servingTenHandsets(devplatform::MessageHook beforeMessage) {
    return [beforeMessage](devplatform::DevPlatform& p, const std::filesystem::path& dir) {
        std::string handsets;
        for (const auto& d : tenHandsets())
            handsets += d + "\n";
        testsupport::writeFile(dir / "handsets.txt", handsets);
        p.beforeEachMessage(beforeMessage);
    };
}

// A run ends its session in order before the process ends: every message it prints as sent
// reaches the platform, though the run writes its last message long before a slow platform has
// read the first, or while the platform writes a ping after each message.
TEST(NorvaneRuns, EveryMessagePrintedAsSentReachesThePlatform) {
    const std::vector<uint8_t> ping = client::PktPingPong().toBytes();
    struct Case {
        const char* name;
        devplatform::MessageHook beforeMessage;
    };
    const Case cases[] = {
        {"a slow platform",
         [] {
             // The platform's own pace: what it does with each message takes it a while.
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
             return devplatform::MessageFollowUp{};
         }},
        {"a platform pinging after each message",
         [&] { return devplatform::MessageFollowUp{{ping}}; }},
    };
    const std::vector<std::string> dests = tenHandsets();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformFixture platform(4433, {}, {}, servingTenHandsets(c.beforeMessage));
        ASSERT_EQ(platform.signup("ops@example.com").status, 0);
        std::string printed;
        for (const auto& d : dests)
            printed += sentLine(d, 1);
        expectRun(platform.send(dests), printed, 0, "send");
        std::multiset<std::string> reached;
        for (const auto& entry : inboxEntries(platform, dests.size()))
            reached.insert(entry.value("phone", ""));
        EXPECT_EQ(reached, std::multiset<std::string>(dests.begin(), dests.end()));
    }
}

// A platform that stops reading and closes after taking three messages: the messages written
// after them never reach it, and none of those is printed as sent.
TEST(NorvaneRuns, AMessageOnAConnectionLostBeforeTheServerReadItIsNotSent) {
    const std::vector<std::string> dests = tenHandsets();
    std::atomic<int> taken{0};
    PlatformFixture platform(4433, {}, {}, servingTenHandsets([&] {
                                 return devplatform::MessageFollowUp{{}, ++taken == 3};
                             }));
    ASSERT_EQ(platform.signup("ops@example.com").status, 0);
    const ChildResult r = platform.send(dests);
    EXPECT_EQ(r.status, 0) << r.err;

    std::set<std::string> sent, failed;
    std::istringstream lines(withoutClientLog(r.out));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Message sent to ", 0) == 0)
            sent.insert(line.substr(16, 11));
        else if (line.rfind("Error sending message to ", 0) == 0)
            failed.insert(line.substr(25));
        else
            ADD_FAILURE() << "unexpected line: " << line;
    }
    EXPECT_EQ(sent.size() + failed.size(), dests.size()) << r.out;
    std::set<std::string> reached;
    for (const auto& entry : inboxEntries(platform, 3))
        reached.insert(entry.value("phone", ""));
    EXPECT_EQ(reached.size(), 3u);
    // What the platform did not read is not printed as sent (what it read may be, when its
    // delivery report came before the connection's end).
    for (const auto& d : sent)
        EXPECT_TRUE(reached.contains(d)) << d << "\n" << r.out;
}

// The certificates of all destinations are asked for at once, before the first answer; the
// console still reads as when the destinations were tried one after the other.
TEST(NorvaneRuns, EveryCertificateIsAskedForBeforeTheFirstAnswer) {
    PlatformFixture platform;
    ASSERT_EQ(platform.signup("ops@example.com").status, 0);
    const std::string packets = (platform.platformDir() / "packets.log").string();
    const size_t signedUp = testsupport::readFile(packets).size();
    const std::string unknown = "15559999999";
    const int32_t code = client::ERR::SUBCERTID_NOT_FOUND.getCode();

    const ChildResult r = platform.send({kHandset1, unknown, kHandset2}, {"-v"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string out = withoutClientLog(r.out);
    const std::string connected = "Connected and authenticated\n";
    ASSERT_NE(out.find(connected), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find(connected) + connected.size()),
              sentLine(kHandset1, 1) + "Certificate error with Norvane Server:Error code " +
                  std::to_string(code) + ":" + client::ERR::msgFromCode(code) + "\n" +
                  "Error sending message to " + unknown + "\n" + sentLine(kHandset2, 1) +
                  // The session ended in order, after the outcomes.
                  "Disconnected from Norvane Server:Connection closed by client\n");

    std::istringstream lines(testsupport::readFile(packets).substr(signedUp));
    std::vector<std::string> asked;
    std::string line;
    bool answered = false;
    while (std::getline(lines, line)) {
        if (line.find("-> PktGetCertPhoneResp") != std::string::npos)
            answered = true;
        if (line.find("<- PktGetCertPhoneReq") != std::string::npos) {
            EXPECT_FALSE(answered) << "a request after the first answer: " << line;
            asked.push_back(line.substr(line.find('{')));
        }
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(asked, (std::vector<std::string>{"{1:\"" + std::string(kHandset1) + "\"}",
                                               "{1:\"" + unknown + "\"}",
                                               "{1:\"" + std::string(kHandset2) + "\"}"}));
}

// A platform that answers a request for one number with another handset's record, or with the
// sender's own, gets no message sent on that record, and the record is not stored for the number.
TEST(NorvaneRuns, ACertificateForAnotherNumberIsRefused) {
    enum class Wrong { OtherHandset, SendersOwn };
    for (const Wrong wrong : {Wrong::OtherHandset, Wrong::SendersOwn}) {
        SCOPED_TRACE(wrong == Wrong::OtherHandset ? "another handset" : "the sender's own");
        const devplatform::DevPlatform* served = nullptr;
        PlatformFixture platform(
            4433,
            [&](const std::string& phone,
                int64_t asker) -> std::optional<devplatform::IssuedCertificate> {
                std::optional<devplatform::IssuedCertificate> other;
                for (const auto& h : served->handsets()) {
                    if (h.phone != kHandset1)
                        other = devplatform::IssuedCertificate{h.subid, h.record};
                    if (h.phone == phone && phone != kHandset1)
                        return devplatform::IssuedCertificate{h.subid, h.record};
                }
                return wrong == Wrong::OtherHandset ? other : served->certificateForId(asker);
            });
        served = &platform.platform();
        ASSERT_EQ(platform.signup("ops@example.com").status, 0);

        expectRun(
            platform.send({kHandset1, kHandset2}),
            "Error sending message to " + std::string(kHandset1) + "\n" + sentLine(kHandset2, 1), 0,
            "wrong answer for the first");
        const auto inbox = inboxEntries(platform, 1);
        ASSERT_EQ(inbox.size(), 1u);
        EXPECT_EQ(inbox[0].value("phone", ""), kHandset2);
        client::SQLLiteDataProvider store(platform.defaultIdentityFile().string());
        EXPECT_FALSE(store.certExists(std::string(kHandset1)));
        EXPECT_TRUE(store.certExists(std::string(kHandset2)));
    }
}

TEST(NorvaneRuns, RunsStartedTogetherNeverShareAMessageId) {
    PlatformFixture platform;
    ASSERT_EQ(platform.signup("ops@example.com").status, 0);
    std::vector<std::future<ChildResult>> runs;
    for (int i = 0; i < 4; ++i)
        runs.push_back(std::async(std::launch::async, [&] { return platform.send({kHandset1}); }));
    std::set<std::string> ids;
    const re2::RE2 idPattern("message id ([0-9]+) ");
    for (auto& f : runs) {
        const ChildResult r = f.get();
        EXPECT_EQ(r.status, 0) << r.out;
        std::string id;
        if (re2::RE2::PartialMatch(r.out, idPattern, &id))
            ids.insert(id);
    }
    EXPECT_EQ(ids, (std::set<std::string>{"1", "2", "3", "4"}));
}

TEST(NorvaneRuns, WrongCodeLeavesNoHalfIdentity) {
    PlatformFixture platform;
    const auto wrong = [](std::string code) {
        code[0] = code[0] == '1' ? '2' : '1';
        return code;
    };
    expectRun(platform.signup("ops@example.com", {}, wrong),
              kIntro + kPrompt + "Authorization code failed.\n", 1, "wrong code");
    client::SQLLiteDataProvider store(platform.defaultIdentityFile().string());
    EXPECT_NE(store.configLoad("state"), std::optional<std::string>("99"));
    EXPECT_FALSE(store.configExists("subid"));
    EXPECT_FALSE(store.configExists("mycert"));
    // A send with it fails at once instead of logging in with no certificate.
    const ChildResult send = platform.send({kHandset1});
    EXPECT_EQ(send.status, 1);
    EXPECT_EQ(withoutClientLog(send.out), "Error initiating connection to server\n");
    EXPECT_NE(send.out.find(" ERRR:Connection/login "), std::string::npos) << send.out;
    EXPECT_FALSE(store.configExists(client::SQLLiteDataProvider::kCounterKey));
}

TEST(NorvaneRuns, LogoTooLargeForTheCertificateAnswerIsRefusedBeforeSending) {
    PlatformFixture platform;
    // The largest logo the client accepts: the identity completes, its certificate coming
    // back whole.
    auto fits = [](size_t logoBytes) {
        client::CertInfo info;
        info.nickname.set(std::string("Ops Team"));
        info.logo.set(std::vector<uint8_t>(logoBytes, 'L'));
        return NVXLSignup::certificateFitsTheAnswer(info);
    };
    size_t low = 0, high = 2 * 1024 * 1024;  // fits(low), !fits(high)
    while (high - low > 1) {
        const size_t mid = (low + high) / 2;
        (fits(mid) ? low : high) = mid;
    }
    EXPECT_GT(low, 1024u * 1024 - 1024);
    testsupport::writeFile(platform.logoFile(), std::string(low, 'L'));
    expectRun(platform.signup("big@example.com"), kIntro + kPrompt + "Signup successful\n", 0,
              "largest logo");
    // Above it nothing reaches the platform: no code is mailed and no identity is made.
    testsupport::writeFile(platform.logoFile(), std::string(1536 * 1024, 'L'));
    expectRun(platform.norvane(
                  {"--signup", "--sendername", "Ops", "--logofile", platform.logoFile().string(),
                   "--emailaddr", "huge@example.com", "--serveraddr", "127.0.0.1"},
                  [](int) {}),
              "The logo is too large: the certificate that carries it would not fit the server's "
              "answer, which is limited to 1 MiB (1048576 bytes)\n",
              1, "too large");
    EXPECT_FALSE(std::filesystem::exists(platform.codeFile("huge@example.com")));
    const std::string state = testsupport::readFile(platform.platformDir() / "state.json");
    EXPECT_EQ(state.find("huge@example.com"), std::string::npos);
}

// Mode keys in the configuration file are accepted and leave the mode to the command line.
TEST(NorvaneRuns, ModeKeysInTheConfigurationFileDoNotStopARun) {
    PlatformFixture platform;
    const auto config = platform.defaultIdentityFile().parent_path() / "config.txt";
    testsupport::writeFile(config, "sendmsg=\nhelp=\n");
    expectRun(platform.signup("ops@example.com"), kIntro + kPrompt + "Signup successful\n", 0,
              "signup");
    expectRun(platform.send({kHandset1}), sentLine(kHandset1, 1), 0, "send");
}

TEST(NorvaneRuns, EndOfInputAtThePromptQuits) {
    PlatformFixture platform;
    const std::string hint = "Enter the authentication code, or 'exit' to quit signup.\n\n";
    expectRun(platform.norvane(
                  {"--signup", "--sendername", "Ops", "--logofile", platform.logoFile().string(),
                   "--emailaddr", "ops@example.com", "--serveraddr", "127.0.0.1"},
                  [](int) {}),
              kIntro + kPrompt + hint + kPrompt + hint + kPrompt + kQuit, 1, "end of input");
}

// A ping whose one element ends inside its type code: cut whole, its body does not decode.
const std::vector<uint8_t> kDamagedFrame = {client::TAG::PING_PONG, 0x18, 0x02, 0x01, 0x8c};

// A sign-up run that ends at the prompt (no input), against a platform that writes afterWelcome
// to the client right after its welcome.
ChildResult signupToThePrompt(std::vector<uint8_t> afterWelcome,
                              const std::vector<std::string>& extra = {}) {
    PlatformFixture platform(4433, {}, std::move(afterWelcome));
    std::vector<std::string> args = {"--signup",
                                     "--sendername",
                                     "Ops",
                                     "--logofile",
                                     platform.logoFile().string(),
                                     "--emailaddr",
                                     "ops@example.com",
                                     "--serveraddr",
                                     "127.0.0.1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return platform.norvane(args, [](int) {});
}

// A frame the client cannot decode is logged with a trace on standard error. The trace names its
// frames by module and offset, which addr2line resolves offline: names would load the program's
// debug information, several times the memory of a whole run. Sanitizers inflate every run, so
// there the damaged run is held against the same program's normal run; without them the 20 MB
// bound holds as well.
TEST(NorvaneRuns, ADamagedFrameCostsNoMoreMemoryThanANormalRun) {
    const std::string hint = "Enter the authentication code, or 'exit' to quit signup.\n\n";
    auto signupRun = [&](std::vector<uint8_t> afterWelcome) {
        ChildResult r = signupToThePrompt(std::move(afterWelcome));
        EXPECT_EQ(withoutClientLog(r.out),
                  kIntro + kPrompt + hint + kPrompt + hint + kPrompt + kQuit);
        EXPECT_EQ(r.status, 1) << r.err;
        return r;
    };
    const ChildResult normal = signupRun({});
    const ChildResult hostile = signupRun(kDamagedFrame);
    EXPECT_NE(hostile.out.find(" ERRR:Connection/pkt  >>> "), std::string::npos) << hostile.out;

    // Room for the failure's own allocations, which a sanitizer's quarantine keeps resident;
    // loading the debug information costs some 45 MB (plain) to 55 MB (ASan) more.
    constexpr long kMarginKb = 16 * 1024;
    std::printf("peak RSS: normal run %ld KiB, damaged frame %ld KiB (load %s)\n", normal.peakRssKb,
                hostile.peakRssKb, testsupport::readFile("/proc/loadavg").c_str());
    EXPECT_LE(hostile.peakRssKb, normal.peakRssKb + kMarginKb);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(hostile.peakRssKb, 20 * 1024);
#endif

    const std::string program = std::filesystem::canonical(testsupport::norvaneProgram()).string();
    const re2::RE2 frameLine("(?m)^  at " + re2::RE2::QuoteMeta(program) + "\\+(0x[0-9a-f]+)$");
    std::string offset;
    ASSERT_TRUE(re2::RE2::PartialMatch(hostile.err, frameLine, &offset)) << hostile.err;
    const ChildResult resolved = testsupport::runChild({.program = "addr2line",
                                                        .args = {"-f", "-C", "-e", program, offset},
                                                        .inheritEnvironment = true});
    EXPECT_EQ(resolved.status, 0) << resolved.err;
    EXPECT_NE(resolved.out.substr(0, resolved.out.find('\n')), "??") << resolved.out;
}

// The debug verbosity asks for the frames' names.
TEST(NorvaneRuns, DebugVerbosityNamesTheFramesOfATrace) {
    const ChildResult r = signupToThePrompt(kDamagedFrame, {"-v", "-v"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string program = std::filesystem::canonical(testsupport::norvaneProgram()).string();
    EXPECT_NE(r.err.find("\n  at "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\n  at " + program + "+0x"), std::string::npos) << r.err;
}

TEST(NorvaneRuns, NoPlatformListening) {
    PlatformFixture platform;
    ASSERT_EQ(platform.signup("ops@example.com").status, 0);
    platform.stop();
    // The connection retries until the login wait of 10000 ms is over; each failed attempt is a
    // line of the client log.
    const ChildResult r = platform.send({kHandset1});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(withoutClientLog(r.out), "Timeout connecting to server\n");
    EXPECT_NE(r.out.find(" ERRR:Connection/sock  connector thrown"), std::string::npos) << r.out;
    // A run that never got a connection draws no message id.
    client::SQLLiteDataProvider store(platform.defaultIdentityFile().string());
    EXPECT_FALSE(store.configExists(client::SQLLiteDataProvider::kCounterKey));
}

// When the counter's step fails, the run ends with the store's failure and no message goes out;
// the next run gets the id.
TEST(NorvaneRuns, FailingCounterStepSendsNothing) {
    PlatformFixture platform;
    ASSERT_EQ(platform.signup("ops@example.com").status, 0);
    const std::string identity = platform.defaultIdentityFile().string();
    {
        ks::SqliteDb db(identity);
        db.execute(
            "CREATE TRIGGER refuse BEFORE INSERT ON cfg WHEN NEW.key = '_cnt' "
            "BEGIN SELECT RAISE(ABORT, 'counter refused'); END");
    }
    const ChildResult r = platform.send({kHandset1, kHandset2});
    EXPECT_EQ(r.status, 1);
    // The store's log line, then the failure itself.
    const std::string logged = " ERRR:DataProvider/saveConfig SQL ERROR: counter refused\n";
    const size_t at = r.out.find(logged);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\n'), at + logged.size() - 1) << r.out;
    EXPECT_EQ(r.out.substr(at + logged.size()), "SQL: counter refused\n");
    {
        ks::SqliteDb db(identity);
        db.execute("DROP TRIGGER refuse");
    }
    expectRun(platform.send({kHandset1}), sentLine(kHandset1, 1), 0, "after the failure");
    const auto inbox = inboxEntries(platform, 1);
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(inbox[0].value("messageId", int64_t{0}), 1) << inbox[0].dump();
}

}  // namespace
}  // namespace norvane::commandline
