// A host program signs up and sends through the embedding interface against the loopback
// platform, synchronously and on background threads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/v1/Endpoint.h"
#include "api/v1/OperationException.h"
#include "api/v1/ParameterException.h"
#include "commandline/NVXLMessageSender.h"
#include "commons/SystemProperties.h"
#include "support/PlatformFixture.h"

// The connections of the client are daemon threads that end with the process, not joined: under
// the thread checker they are not leaks.
extern "C" const char* __tsan_default_options() {
    return "report_thread_leaks=0";
}

namespace norvane::api::v1 {
namespace {

using testsupport::kHandset1;
using testsupport::kHandset2;
using testsupport::PlatformFixture;

// Answers with the code from the platform's mail drop.
class MailDropCode : public SignupCodeProvider {
public:
    explicit MailDropCode(std::filesystem::path file) : gFile(std::move(file)) {}
    std::string getNorvaneSignupCode() override {
        // Counted so that the test can check that one sign-up asks for the code exactly once.
        ++gCalls;
        // Without a file the code is empty. Trailing line ends are cut below, so a file holding
        // "1234" and CR LF gives "1234".
        std::string code = testsupport::waitForFile(gFile).value_or("");
        while (!code.empty() && (code.back() == '\n' || code.back() == '\r'))
            code.pop_back();
        return code;
    }
    int gCalls = 0;

private:
    std::filesystem::path gFile;
};

// Collects the outcomes of background sends by call id. One recorder serves several sends at once,
// so the callbacks change its fields under gLock.
class Recorder : public SendMessageStatusCallback {
public:
    void onSendMessageError(const std::shared_ptr<OutboundMessage>&, int64_t callId,
                            std::exception_ptr failure) override {
        std::string text;
        try {
            // An exception_ptr can be examined only by rethrowing it. The prefix records the type:
            // call 2 below must carry it, while call 4, a parameter failure, must not.
            std::rethrow_exception(failure);
        } catch (const OperationException& e) {
            text = std::string("OperationException: ") + e.what();
        } catch (const std::exception& e) {
            text = e.what();
        }
        std::lock_guard lk(gLock);
        gErrors[callId] = text;
    }
    void onSendMessageSuccess(const std::shared_ptr<OutboundMessage>& message,
                              int64_t callId) override {
        std::lock_guard lk(gLock);
        gSuccesses.insert(callId);
        // Stays true only while each successful message has had its request emptied by the time of
        // the callback; one that still holds keys turns it false for good.
        gEmptied = gEmptied && message->getBlock()->keyCount() == 0;
    }
    std::mutex gLock;
    std::set<int64_t> gSuccesses;
    std::map<int64_t, std::string> gErrors;
    bool gEmptied = true;
};

class EmbeddedRuns : public ::testing::Test {
protected:
    EmbeddedRuns() : gHome("user.home", platform.home().string()) {
        // The last argument 1 makes the platform's values replace those already in the process
        // environment.
        for (const auto& [k, v] : platform.env())
            setenv(k.c_str(), v.c_str(), 1);
    }

    std::shared_ptr<SignupInfo> signupInfo(const std::string& email, const std::string& identity) {
        auto s = std::make_shared<SignupInfo>();
        s->setNickname("Ops Team");
        s->setLogoFilename(platform.logoFile().string());
        s->setEMailAddress(email);
        s->setIdentityFile(identity);
        // Written straight into the block, so that the sign-up goes to the loopback platform.
        s->getBlock()->setEntry(commandline::EnConfigParamKey::ServerAddress, "127.0.0.1");
        return s;
    }

    // An empty list of destinations gives a message without any, which call 4 below uses to
    // provoke a parameter failure.
    std::shared_ptr<OutboundMessage> message(const std::vector<std::string>& dests,
                                             const std::string& identity) {
        auto m = std::make_shared<OutboundMessage>();
        for (const auto& d : dests)
            m->addDestPhoneNumber(d);
        m->setContent("Disk full on db1");
        m->setDivision("Ops");
        m->setCategory("alert");
        m->setIdentityFile(identity);
        m->getBlock()->setEntry(commandline::EnConfigParamKey::ServerAddress, "127.0.0.1");
        return m;
    }

    // Must stay declared before gHome, whose initializer reads platform.home(). Members are
    // destroyed in reverse order, so the property override ends while the platform still exists.
    PlatformFixture platform;
    qorvel::commons::SystemProperties::Override gHome;
};

TEST_F(EmbeddedRuns, SignupSendAndBackgroundSends) {
    Endpoint& endpoint = Endpoint::getInstance();
    const std::string identity = (platform.home() / "identity.db").string();
    // The address must be the one signed up below, as it selects the file in which the code is
    // awaited.
    auto code = std::make_shared<MailDropCode>(platform.codeFile("host@example.com"));
    // The host's own standard output: the client log writes there only its error lines.
    ::testing::internal::CaptureStdout();
    endpoint.signup(signupInfo("host@example.com", identity), code);
    EXPECT_EQ(code->gCalls, 1);

    auto m = message({kHandset1, kHandset2}, identity);
    endpoint.sendMessage(m);
    // A send empties its request, so a message cannot be sent again as it is; each send below
    // builds a new one.
    EXPECT_EQ(m->getBlock()->keyCount(), 0u);
    const std::string hostOut = ::testing::internal::GetCapturedStdout();
    for (const char* mark : {" VERB:", " DEBG:", " INFO:", " WARN:", " >>> ", " <<< "})
        EXPECT_EQ(hostOut.find(mark), std::string::npos) << mark << " in:\n" << hostOut;

    try {
        // The only recipient is a number other than the two handsets, so its failure already means
        // that all recipients failed.
        endpoint.sendMessage(message({"15559999999"}, identity));
        ADD_FAILURE() << "no failure";
    } catch (const OperationException& e) {
        EXPECT_EQ(std::string(e.what()), "The operation failed: Error sending to all recipients");
    }

    // Background sends started together: each keeps its own parameters.
    const int before = endpoint.getNoOfSendMessageThreads();
    // Calls 1 and 3 go to handsets and must succeed, 2 has the unlisted number, and 4 has no
    // destination. Mixed-up parameters would show as an outcome under the wrong id.
    auto recorder = std::make_shared<Recorder>();
    endpoint.sendMessageInNewThread(message({kHandset1}, identity), 1, recorder);
    endpoint.sendMessageInNewThread(message({"15559999999"}, identity), 2, recorder);
    endpoint.sendMessageInNewThread(message({kHandset2}, identity), 3, recorder);
    endpoint.sendMessageInNewThread(message({}, identity), 4, recorder);
    // Without a callback the result is not reported; the thread must still end, which the thread
    // count below shows.
    endpoint.sendMessageInNewThread(message({kHandset2}, identity), 5, nullptr);
    // Has to come before the recorder is read: its fields are read below without gLock, which is
    // sound only once the sending threads are done. The assertion leaves the test if they take
    // longer than 60 seconds.
    ASSERT_TRUE(endpoint.waitForSendThreads(60000));
    EXPECT_EQ(endpoint.getNoOfSendMessageThreads(), before);
    // The whole set is compared, so a missing success, an extra one or one reported for a failed
    // call is caught. Call 5 cannot appear, having had no recorder.
    EXPECT_EQ(recorder->gSuccesses, (std::set<int64_t>{1, 3}));
    EXPECT_EQ(recorder->gErrors,
              (std::map<int64_t, std::string>{
                  {2, "OperationException: The operation failed: Error sending to all recipients"},
                  {4, "A parameter is invalid: Parameter dest is compulsary"}}));
    EXPECT_TRUE(recorder->gEmptied);

    // A second sign-up closes the sender first; a sender made after the platform has gone
    // fails its login wait.
    const std::string second = (platform.home() / "second.db").string();
    // Uses an identity file of its own, and while the platform still runs, because the sign-up
    // needs its mailed code.
    endpoint.signup(signupInfo("second@example.com", second),
                    std::make_shared<MailDropCode>(platform.codeFile("second@example.com")));
    platform.stop();
    // Shortens the login wait to 1.5 seconds, so that the expected timeout comes well within the
    // 60 seconds allowed for the thread.
    commandline::NVXLMessageSender::gLoginWaitMs = 1500;
    auto late = std::make_shared<Recorder>();
    endpoint.sendMessageInNewThread(message({kHandset1}, second), 6, late);
    ASSERT_TRUE(endpoint.waitForSendThreads(60000));
    // The wait is a static setting shared by the whole process, so the regular value is put back
    // for later sends.
    commandline::NVXLMessageSender::gLoginWaitMs =
        commandline::NVXLMessageSender::SERVERMAXLOGINTIMEMS;
    EXPECT_EQ(late->gErrors,
              (std::map<int64_t, std::string>{
                  {6, "OperationException: The operation failed: Timeout connecting to server"}}));
}

}  // namespace
}  // namespace norvane::api::v1
