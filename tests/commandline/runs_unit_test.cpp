// The code prompt and the sign-up run over a scripted connection, in process.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/SQLLiteDataProvider.h"
#include "client/VelmorException.h"
#include "commandline/ConfigBlock.h"
#include "commandline/ConfigBlockStack.h"
#include "commandline/NVXLComn.h"
#include "commandline/NVXLOperationException.h"
#include "commandline/NVXLParsingError.h"
#include "commandline/NVXLSignup.h"
#include "commandline/NVXLSignupCodeProvider.h"
#include "commons/SystemProperties.h"
#include "support/ChildRun.h"
#include "support/FakeConnection.h"
#include "support/Fifo.h"

namespace norvane::commandline {
namespace {

using K = EnConfigParamKey;
using testsupport::FakeConnection;
using testsupport::TempDir;

// Every transcript in the table below starts with this text once, however many times the prompt is
// repeated after it.
const std::string kIntro =
    "An authentication code has been sent to the email address provided above. You need to enter "
    "this code to "
    "continue with the signup process.\n\n";
const std::string kPrompt = "Authentication Code:\n";
// Follows an empty answer only while another try is left; the third empty answer goes straight to
// kQuit.
const std::string kHint = "Enter the authentication code, or 'exit' to quit signup.\n\n";
const std::string kQuit = "Quitting program. Signup is not complete.\n";

// One scripted input and the whole transcript it must give. An answer of nullopt means that the
// prompt gave up without a code.
struct PromptCase {
    const char* name;
    std::string input;
    std::optional<std::string> answer;
    std::string output;  // after the intro
};

// Three prompts are the limit. For "\n\nabc\n" the output is prompt, hint, prompt, hint, prompt,
// and the third line is the answer. With a third empty line the quit text follows instead, and the
// line "never" does not become the answer. End of input counts as an empty answer, so "" and "\n"
// give the same transcript as three empty lines. Quit words match in either case but only as the
// whole line: " q" with its blank is a code.
TEST(CodePromptTest, AnswersQuitWordsEmptyAnswersAndEndOfInput) {
    const std::vector<PromptCase> cases = {
        {"code", "123456\n", "123456", kPrompt},
        {"blanks kept", "  12 34 \n", "  12 34 ", kPrompt},
        {"CR LF line end", "777\r\n", "777", kPrompt},
        {"last line without end", "888", "888", kPrompt},
        {"two empty then code", "\n\nabc\n", "abc", kPrompt + kHint + kPrompt + kHint + kPrompt},
        {"three empty", "\n\n\nnever\n", std::nullopt,
         kPrompt + kHint + kPrompt + kHint + kPrompt + kQuit},
        {"end of input", "", std::nullopt, kPrompt + kHint + kPrompt + kHint + kPrompt + kQuit},
        {"end after one empty", "\n", std::nullopt,
         kPrompt + kHint + kPrompt + kHint + kPrompt + kQuit},
        {"q", "q\n", std::nullopt, kPrompt + kQuit},
        {"Cancel", "Cancel\n", std::nullopt, kPrompt + kQuit},
        {"EXIT", "EXIT\n", std::nullopt, kPrompt + kQuit},
        {"quit after empty", "\nQuit\n", std::nullopt, kPrompt + kHint + kPrompt + kQuit},
        {"quit word with blanks is a code", " q\n", " q", kPrompt},
    };
    for (const auto& c : cases) {
        // Fresh streams for each case, since the output is compared as a whole and must not carry
        // text from the case before.
        std::istringstream in(c.input);
        std::ostringstream out;
        EXPECT_EQ(NVXLSignupCodeProvider::prompt(in, out), c.answer) << c.name;
        EXPECT_EQ(out.str(), kIntro + c.output) << c.name;
    }
}

// The quit function is passed in, so giving up can be watched without ending the test process.
// This one returns to its caller, and the exception is then what keeps getNorvaneSignupCode from
// handing back a code.
TEST(CodePromptTest, GivingUpCallsQuitWithStatusOne) {
    std::istringstream in("exit\n");
    std::ostringstream out;
    std::vector<int> statuses;
    NVXLSignupCodeProvider provider(in, out, [&](int status) { statuses.push_back(status); });
    EXPECT_THROW(provider.getNorvaneSignupCode(), NVXLOperationException);
    EXPECT_EQ(statuses, std::vector<int>{1});

    std::istringstream good("4711\n");
    NVXLSignupCodeProvider answering(good, out, [&](int status) { statuses.push_back(status); });
    EXPECT_EQ(answering.getNorvaneSignupCode(), "4711");
    // Still the one status from the first provider: a code that was read must not call the quit
    // function.
    EXPECT_EQ(statuses.size(), 1u);
}

// Gives the sign-up run its code without reading standard input. The successful run expects to
// find the same digits in the fake connection's code field.
class FixedCode : public SignupCodeProvider {
public:
    std::string getNorvaneSignupCode() override { return "246810"; }
};

// A home directory, a logo and a parameter stack for the sign-up run.
class SignupRunTest : public ::testing::Test {
protected:
    // The home directory is redirected to the temporary one, so a run without an identity file
    // parameter creates its default files there and not in the real home.
    SignupRunTest() : gHome("user.home", dir.path().string()) {
        // The length is given because the data holds a zero byte. Built from the bare literal, the
        // string would stop after four bytes, and the logo comparison of the successful run
        // expects six.
        testsupport::writeFile(dir.path() / "logo.png", std::string("\x89PNG\0\1", 6));
        // The level is static state shared by the whole process, which is why the destructor sets
        // it back to Nothing for the tests that follow.
        NVXLComn::gCurrentErrorLevel = EnMessageLevel::DetailedSummary;
    }
    ~SignupRunTest() override { NVXLComn::gCurrentErrorLevel = EnMessageLevel::Nothing; }

    // Builds the command line block of a run. The extra entries go in last, so a LogoFileName
    // among them takes the place of the default logo. Without explicitIdentity no SignupFile entry
    // is set, and NVXLSignup falls back to the default location under the home directory.
    std::shared_ptr<ConfigBlockStack> stack(const std::map<K::Value, std::string>& extra = {},
                                            bool explicitIdentity = true) {
        auto block = std::make_shared<ConfigBlock>();
        block->setEntry(K::Signup, "");
        block->setEntry(K::Nickname, "Ops Team");
        block->setEntry(K::LogoFileName, (dir.path() / "logo.png").string());
        block->setEntry(K::EmailAddress, "ops@example.com");
        if (explicitIdentity)
            block->setEntry(K::SignupFile, (dir.path() / "identity.db").string());
        for (const auto& [k, v] : extra)
            block->setEntry(k, v);
        auto s = std::make_shared<ConfigBlockStack>();
        s->setBlockAsCommandLineBlock(block);
        return s;
    }

    // The lambda reads fake when it is called, not when it is made, so a test may put in a new
    // FakeConnection before each run. The data provider it is given is ignored. It captures the
    // fixture and must not outlive it.
    NVXLSignup::ConnectionMaker maker() {
        return [this](std::shared_ptr<client::DataProvider>) { return fake; };
    }

    // Must stay declared before gHome: members are constructed in this order, and the constructor
    // passes this directory's path to gHome. Destruction runs the other way, so the override ends
    // before the directory goes.
    TempDir dir;
    qorvel::commons::SystemProperties::Override gHome;
    // Shared with the run, so the test can still read what was recorded after doSignup has
    // returned.
    std::shared_ptr<FakeConnection> fake = std::make_shared<FakeConnection>();
    std::shared_ptr<SignupCodeProvider> code = std::make_shared<FixedCode>();
};

// Follows one run from parameters to shutdown: the request carries address, nickname and logo, the
// code comes from FixedCode, and a single login ends it. Only the server address is given, so port
// 4433 and the language en-US are the defaults of the run.
TEST_F(SignupRunTest, SuccessfulRunPassesTheParametersAndEndsWithTheTestLogin) {
    NVXLSignup signup(nullptr, stack({{K::ServerAddress, "127.0.0.1"}}), maker());
    ::testing::internal::CaptureStdout();
    signup.doSignup(code);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Signup successful\n");
    EXPECT_EQ(fake->destAddr, (std::pair<std::string, int32_t>{"127.0.0.1", 4433}));
    EXPECT_EQ(fake->email, "ops@example.com");
    EXPECT_EQ(fake->language, "en-US");
    EXPECT_EQ(fake->nickname, "Ops Team");
    EXPECT_EQ(fake->logo, (std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0, 1}));
    EXPECT_EQ(fake->code, "246810");
    EXPECT_EQ(fake->logins, 1);
    // The connection is shut down on success only; the failing runs below expect a count of 0.
    EXPECT_EQ(fake->shutdowns, 1);
}

TEST_F(SignupRunTest, WithoutServerAddressTheDefaultServerIsKept) {
    // The stack has no ServerAddress entry, so the run must not call setDestAddr at all and the
    // connection keeps its own target. The optional tells this apart from a call with an empty
    // host.
    NVXLSignup signup(nullptr, stack(), maker());
    ::testing::internal::CaptureStdout();
    signup.doSignup(code);
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fake->destAddr.has_value());
}

// The script changes a fresh FakeConnection before the run, so each case departs from a successful
// run in one point only.
struct FailureCase {
    const char* name;
    std::function<void(FakeConnection&)> script;
    std::string message;
};

// The cases follow the order of the run: request, code, test login. Both the request and the code
// wait for idle and then ask signupOK, so the position in the answer list picks the step that
// fails. For example, {true, false} in idleAnswers lets the request through and times out on the
// code.
TEST_F(SignupRunTest, EveryUnfinishedStepEndsWithItsMessage) {
    const std::vector<FailureCase> cases = {
        {"no answer to the request", [](FakeConnection& f) { f.idleAnswers = {false}; },
         "Timed out waiting for a response"},
        {"request refused", [](FakeConnection& f) { f.signupOkAnswers = {false}; },
         "Signup failed"},
        {"no answer to the code",
         [](FakeConnection& f) {
             f.idleAnswers = {true, false};
         },
         "Timed out waiting for auth response"},
        {"code refused",
         [](FakeConnection& f) {
             f.signupOkAnswers = {true, false};
         },
         "Authorization code failed."},
        // The request's good answer still passes the plain check; only a completed identity counts.
        {"code refused, request answer still good",
         [](FakeConnection& f) { f.state = client::SignupState::STARTED; },
         "Authorization code failed."},
        {"test login unanswered", [](FakeConnection& f) { f.authOrIdleAnswer = false; },
         "Test login timed out."},
        {"test login refused", [](FakeConnection& f) { f.authenticated = false; },
         "Error logging in during the test login."},
        {"protocol failure",
         [](FakeConnection& f) { f.onLogin = [] { throw client::VelmorException("no cert"); }; },
         "Error initiating connection to server:no cert"},
    };
    for (const auto& c : cases) {
        // A new fake per case, because the answer lists are used up and the counters grow during a
        // run.
        fake = std::make_shared<FakeConnection>();
        c.script(*fake);
        NVXLSignup signup(nullptr, stack(), maker());
        ::testing::internal::CaptureStdout();
        try {
            signup.doSignup(code);
            // This does not leave the function as a fatal assertion would, so the captured output
            // is still collected below and the next case can start its own capture.
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const NVXLOperationException& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
        // A failure travels in the exception alone; nothing may be printed, least of all the
        // success message.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.name;
        EXPECT_EQ(fake->shutdowns, 0) << c.name;
    }
}

// A failure while making the connection keeps its own type, unlike a failure in login, which the
// table above expects as an NVXLOperationException with a prefix. The constructor stands outside
// the expectation, so the connection has to be made within doSignup.
TEST_F(SignupRunTest, ConnectionThatCannotBeMadePassesItsFailureOn) {
    NVXLSignup signup(
        nullptr, stack(),
        [](std::shared_ptr<client::DataProvider>) -> std::shared_ptr<client::iConnection> {
            throw client::VelmorException("cannot connect");
        });
    EXPECT_THROW(signup.doSignup(code), client::VelmorException);
}

TEST_F(SignupRunTest, UnreadableLogoEndsTheRunWithTheReadFailure) {
    NVXLSignup signup(nullptr, stack({{K::LogoFileName, (dir.path() / "missing.png").string()}}),
                      maker());
    EXPECT_THROW(signup.doSignup(code), std::filesystem::filesystem_error);
    // An empty email shows that signupApi was not reached: the logo has to be read before the
    // request is sent.
    EXPECT_TRUE(fake->email.empty());

    // What is no regular file of a logo's size is refused at once, unread.
    for (const testsupport::PathKind kind : testsupport::kUnreadablePathKinds) {
        SCOPED_TRACE(testsupport::pathKindName(kind));
        const std::string logo = (dir.path() / "logo-kind").string();
        // The path is used again for each kind, and what the last round left there may be a
        // directory, so a plain file removal would not be enough.
        std::filesystem::remove_all(logo);
        testsupport::putPathKind(kind, logo, NVXLSignup::kMaxLogoBytes);
        fake = std::make_shared<FakeConnection>();
        NVXLSignup other(nullptr, stack({{K::LogoFileName, logo}}), maker());
        // Opening a named pipe for reading can wait without end for a writer, so it is not enough
        // that the call throws: it also has to return.
        EXPECT_TRUE(testsupport::returnsWithoutBlockingOn(
            logo, [&] { EXPECT_THROW(other.doSignup(code), std::filesystem::filesystem_error); }));
        EXPECT_TRUE(fake->email.empty());
    }
}

// The limit applies to the certificate that carries the logo, not to the logo alone. A logo of
// 1048576 - 100 = 1048476 bytes is under 1 MiB but leaves too little room for the rest and is
// refused, while 1048576 - 2048 = 1046528 bytes pass.
TEST_F(SignupRunTest, LogoWhoseCertificateCannotComeBackIsRefusedBeforeSending) {
    struct Case {
        size_t bytes;
        bool accepted;
    };
    const size_t mib = 1024 * 1024;
    for (const Case& c : {Case{mib - 2048, true}, Case{mib - 100, false}, Case{mib, false},
                          Case{mib * 3 / 2, false}}) {
        fake = std::make_shared<FakeConnection>();
        testsupport::writeFile(dir.path() / "big.png", std::string(c.bytes, 'L'));
        NVXLSignup signup(nullptr, stack({{K::LogoFileName, (dir.path() / "big.png").string()}}),
                          maker());
        ::testing::internal::CaptureStdout();
        if (c.accepted) {
            EXPECT_NO_THROW(signup.doSignup(code)) << c.bytes;
            EXPECT_EQ(fake->logo.size(), c.bytes);
        } else {
            try {
                signup.doSignup(code);
                ADD_FAILURE() << c.bytes << ": accepted";
            } catch (const NVXLOperationException& e) {
                EXPECT_EQ(std::string(e.what()),
                          "The logo is too large: the certificate that carries it would not fit "
                          "the server's answer, which is limited to 1 MiB (1048576 bytes)");
            }
            // Refusal has to come before signupApi, or the server would be asked for an identity
            // whose answer cannot be received.
            EXPECT_TRUE(fake->email.empty()) << c.bytes << ": sent";
        }
        ::testing::internal::GetCapturedStdout();
    }
}

// Constructing NVXLSignup is enough to create the directory and the identity file; doSignup is not
// called here.
TEST_F(SignupRunTest, DefaultLocationGetsAnOwnerOnlyDirectory) {
    NVXLSignup signup(nullptr, stack({}, false), maker());
    const auto file = std::filesystem::path(signup.getSignupFileName());
    EXPECT_EQ(file.filename(), "identity.db");
    EXPECT_TRUE(std::filesystem::exists(file));
    // The keyword is needed because stat is also the name of the function called below.
    struct stat st {};
    ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds. What remains says that only the
    // owner may list or enter the directory, and below that only the owner may read or write the
    // file.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SignupRunTest, DefaultDirectoryBlockedByAFile) {
    // The default directory relative to the home directory. A plain file of that name stands in
    // the way, so the constructor cannot create it and has to name the path in its message.
    const auto appDir = dir.path() / ".config" / "norvane" / "orbclient";
    testsupport::writeFile(appDir, "not a directory");
    try {
        NVXLSignup signup(nullptr, stack({}, false), maker());
        ADD_FAILURE() << "no failure";
    } catch (const NVXLOperationException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The directory '" + appDir.string() + "' cannot be created");
    }
}

// An identity file given as an empty text, or given twice, is a mistake in the parameters and so a
// parsing error, raised by the constructor before a run starts.
TEST_F(SignupRunTest, IdentityFileParameterChecks) {
    EXPECT_THROW(NVXLSignup(nullptr, stack({{K::SignupFile, ""}}), maker()), NVXLParsingError);
    auto doubled = stack();
    // Adds a second value to the key next to the one that stack() has set; setEntry would leave
    // just one.
    doubled->getCommandLineBlock()->appendEntry(K::SignupFile, "/tmp/other.db");
    try {
        NVXLSignup signup(nullptr, doubled, maker());
        ADD_FAILURE() << "no failure";
    } catch (const NVXLParsingError& e) {
        EXPECT_EQ(std::string(e.what()), "Multiple signup files cannot be specified.");
    }
}

// Directories are created for the default location only. A path given by the user must already
// have its directory, and the check at the end makes sure that not even the first missing level
// was made.
TEST_F(SignupRunTest, GivenPathInAMissingDirectoryIsAnOperationFailure) {
    const auto path = (dir.path() / "no" / "such" / "identity.db").string();
    EXPECT_THROW(NVXLSignup(nullptr, stack({{K::SignupFile, path}}), maker()),
                 NVXLOperationException);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
}

}  // namespace
}  // namespace norvane::commandline
