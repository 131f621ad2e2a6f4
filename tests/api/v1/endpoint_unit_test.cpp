// The embedding interface's requests and the failures it reports before any connection is made.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/v1/Endpoint.h"
#include "api/v1/OperationException.h"
#include "api/v1/OutboundMessage.h"
#include "api/v1/ParameterException.h"
#include "api/v1/SignupInfo.h"
#include "commons/SystemProperties.h"
#include "support/ChildRun.h"

namespace norvane::api::v1 {
namespace {

using K = commandline::EnConfigParamKey;
using Values = std::vector<std::string>;

// The optional tells an absent key from one with values; compared with a Values list, an absent
// key is unequal, so the checks below fail instead of reading nothing.
std::optional<Values> valuesOf(const std::shared_ptr<commandline::ConfigBlock>& block, K key) {
    return block->getValuesForKey(key);
}

// Covers both kinds of setter: addDestPhoneNumber appends, so both numbers stay in order, while a
// second setContent replaces the first text. The numeric id 42 is kept as the text "42".
TEST(OutboundMessageTest, SettersFillTheLayerAndResetEmptiesIt) {
    OutboundMessage m;
    m.addDestPhoneNumber("4471");
    m.addDestPhoneNumber("4472");
    m.setContent("Disk full");
    m.setContent("Disk full on db1");
    m.setCategory("promo");
    m.setDivision("Ops");
    m.setMsgId(42);
    m.setIdentityFile("/tmp/id.db");
    m.setConfigFile(std::string("/tmp/c.txt"));
    const auto block = m.getBlock();
    EXPECT_EQ(valuesOf(block, K::DestinationPhoneNo), (Values{"4471", "4472"}));
    EXPECT_EQ(valuesOf(block, K::MsgTextContent), (Values{"Disk full on db1"}));
    EXPECT_EQ(valuesOf(block, K::MsgCategory), (Values{"promo"}));
    EXPECT_EQ(valuesOf(block, K::DivisionName), (Values{"Ops"}));
    EXPECT_EQ(valuesOf(block, K::MsgID), (Values{"42"}));
    EXPECT_EQ(valuesOf(block, K::SignupFile), (Values{"/tmp/id.db"}));
    EXPECT_EQ(valuesOf(block, K::ConfigFile), (Values{"/tmp/c.txt"}));
    m.resetInfo();
    // Asks for the block again instead of using the one fetched earlier, so the check concerns
    // what the message holds after the reset.
    EXPECT_EQ(m.getBlock()->keyCount(), 0u);
}

// The identity file goes under SignupFile here as it does for OutboundMessage, so both kinds of
// request name it by the same key.
TEST(SignupInfoTest, SettersFillTheLayer) {
    SignupInfo s;
    s.setNickname("Ops");
    s.setLogoFilename("/tmp/logo.png");
    s.setEMailAddress("ops@example.com");
    s.setIdentityFile("/tmp/id.db");
    const auto block = s.getBlock();
    EXPECT_EQ(valuesOf(block, K::Nickname), (Values{"Ops"}));
    EXPECT_EQ(valuesOf(block, K::LogoFileName), (Values{"/tmp/logo.png"}));
    EXPECT_EQ(valuesOf(block, K::EmailAddress), (Values{"ops@example.com"}));
    EXPECT_EQ(valuesOf(block, K::SignupFile), (Values{"/tmp/id.db"}));
}

TEST(RequestArgumentsTest, AbsentAndBlankValuesAreRefusedAndLeaveTheLayerUnchanged) {
    OutboundMessage m;
    SignupInfo s;
    // Turns a refusal into its text. Only std::logic_error and types derived from it are caught;
    // another exception type leaves the lambda and fails the test, and a call that is accepted
    // shows up as "no failure".
    const auto message = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const std::logic_error& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(message([&] { m.addDestPhoneNumber(std::nullopt); }),
              "The destination number cannot be a null");
    // Checks the exact type separately, since the lambda above would accept any std::logic_error.
    EXPECT_THROW(m.setConfigFile(std::nullopt), std::invalid_argument);
    // The plus sign turns each captureless lambda into a plain function pointer. Without it the
    // two would have different types and could not share one braced list.
    for (auto* f : {+[](OutboundMessage&o, SignupInfo&) { o.setConfigFile(std::nullopt); },
                    +[](OutboundMessage&, SignupInfo&i) { i.setConfigFile(std::nullopt); }})
        EXPECT_EQ(message([&] { f(m, s); }), "The function setConfigFile was passed a null");
    for (auto* f : {+[](OutboundMessage&o, SignupInfo&) { o.setConfigFile(std::string()); },
                    +[](OutboundMessage&, SignupInfo&i) { i.setConfigFile(std::string()); }})
        EXPECT_EQ(message([&] { f(m, s); }), "The function setConfigFile was passed a blank");
    // None of the refused calls may have stored anything, so both layers must still be without
    // keys.
    EXPECT_EQ(m.getBlock()->keyCount(), 0u);
    EXPECT_EQ(s.getBlock()->keyCount(), 0u);

    Endpoint& e = Endpoint::getInstance();
    EXPECT_EQ(message([&] { e.sendMessage(nullptr); }), "The parameter msg was null");
    EXPECT_EQ(message([&] { e.sendMessageInNewThread(nullptr, 1, nullptr); }),
              "The parameter msg was null");
    // Both arguments are null, and the message shows that the request is the one reported.
    EXPECT_EQ(message([&] { e.signup(nullptr, nullptr); }), "The signupinfo was null");
}

TEST(EndpointTest, OneEndpointForConcurrentFirstUse) {
    std::vector<std::future<Endpoint*>> calls;
    // The async policy forces separate threads; a deferred call would run only inside get(), one
    // after another, and no first use would be concurrent.
    for (int i = 0; i < 8; ++i)
        calls.push_back(std::async(std::launch::async, [] { return &Endpoint::getInstance(); }));
    for (auto& c : calls)
        EXPECT_EQ(c.get(), &Endpoint::getInstance());
}

TEST(EndpointTest, InvalidParametersBecomeParameterExceptionsAndTheRequestIsEmptied) {
    // A fresh directory stands in for the user's home, so the outcome does not depend on the real
    // one. It is declared before the property override and so outlives it.
    testsupport::TempDir home;
    qorvel::commons::SystemProperties::Override homeProperty("user.home", home.path().string());
    auto m = std::make_shared<OutboundMessage>();
    // The destination is left out on purpose; it is the parameter named in the expected message.
    m->setContent("hi");
    m->setDivision("Ops");
    try {
        Endpoint::getInstance().sendMessage(m);
        ADD_FAILURE() << "no failure";
    } catch (const ParameterException& e) {
        EXPECT_EQ(std::string(e.what()), "A parameter is invalid: Parameter dest is compulsary");
        // The original failure must stay reachable behind the translated exception.
        EXPECT_TRUE(e.getCause());
    }
    // The request is emptied after a failure too, which is why every value is set again for the
    // next send.
    EXPECT_EQ(m->getBlock()->keyCount(), 0u);

    // The identity file that cannot be opened is an operation failure.
    m->addDestPhoneNumber("4471");
    m->setContent("hi");
    m->setDivision("Ops");
    // The parent directories are never created, so the file can be neither opened nor newly made
    // there. All parameters are present this time, which separates this failure from the one
    // above.
    m->setIdentityFile((home.path() / "no" / "such" / "identity.db").string());
    EXPECT_THROW(Endpoint::getInstance().sendMessage(m), OperationException);
}

}  // namespace
}  // namespace norvane::api::v1
