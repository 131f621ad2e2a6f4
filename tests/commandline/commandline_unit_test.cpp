// Parameters, grammar, layers, validation, verbosity and the console printer, in process.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "commandline/ConfigBlock.h"
#include "commandline/ConfigBlockStack.h"
#include "commandline/EnConfigParamKey.h"
#include "commandline/NVXLComn.h"
#include "commandline/NVXLMode.h"
#include "commandline/NVXLOperationException.h"
#include "commandline/NVXLParsingError.h"
#include "commandline/NVXLStaticSettings.h"
#include "commandline/NVXSettingsComn.h"
#include "commandline/VelmorClClient.h"
#include "commons/SystemProperties.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvStackFrames.h"
#include "log2/Log.h"
#include "support/ChildRun.h"

namespace norvane::commandline {
namespace {

using K = EnConfigParamKey;
using Args = std::vector<std::string>;
using Entries = std::map<std::string, std::vector<std::string>>;
using qorvel::commons::SystemProperties;

// Keys without an entry are left out, so a comparison tells "absent" from "present with an empty
// value". The map sorts keys by long name, while the values under a key keep their stored order.
Entries entriesOf(const ConfigBlock& block) {
    Entries out;
    for (K key : K::values())
        if (const auto* v = block.findValues(key))
            out[key.getStringSpecifier()] = *v;
    return out;
}

// Switches the client to another operating system for the test's lifetime.
class PlatformScope {
public:
    // The override is in place before the reload, so the platform is worked out again from the new
    // name.
    explicit PlatformScope(const std::string& osName)
        : gOverride(std::in_place, "os.name", osName) {
        NVXLStaticSettings::reloadPlatform();
    }
    ~PlatformScope() {
        // The optional exists for this order: the override has to go before the reload, or the
        // client would keep the test's platform.
        gOverride.reset();
        NVXLStaticSettings::reloadPlatform();
    }

private:
    std::optional<SystemProperties::Override> gOverride;
};

// Restores the console threshold after a test.
class ThresholdScope {
public:
    // Saves the process-wide threshold before replacing it. Nested scopes unwind in reverse, so
    // each puts back what it found.
    explicit ThresholdScope(EnMessageLevel level) : gSaved(NVXLComn::gCurrentErrorLevel.load()) {
        NVXLComn::gCurrentErrorLevel = level;
    }
    ~ThresholdScope() { NVXLComn::gCurrentErrorLevel = gSaved; }

private:
    EnMessageLevel gSaved;
};

// The rows stand in declaration order, and the loop compares the index with both values() and
// ordinal(), so reordering or inserting a parameter fails here.
TEST(EnConfigParamKeyTest, SixteenParametersWithTheirNames) {
    struct Row {
        K key;
        const char* internal;
        char letter;
        const char* longName;
    };
    const Row rows[] = {
        {K::SendMessage, "SendMessage", 's', "sendmsg"},
        {K::Signup, "Signup", 'u', "signup"},
        {K::DestinationPhoneNo, "DestinationPhoneNo", 'd', "dest"},
        {K::MsgTextContent, "MsgTextContent", 'c', "content"},
        {K::MsgCategory, "MsgCategory", 'a', "category"},
        {K::DivisionName, "DivisionName", 'n', "division"},
        {K::MsgID, "MsgID", 'm', "msgid"},
        {K::ConfigFile, "ConfigFile", 'o', "config"},
        {K::SignupFile, "SignupFile", 'i', "identityfile"},
        {K::ServerAddress, "ServerAddress", 'x', "serveraddr"},
        {K::Nickname, "Nickname", 'g', "sendername"},
        {K::LogoFileName, "LogoFileName", 'l', "logofile"},
        {K::EmailAddress, "EmailAddress", 'e', "emailaddr"},
        {K::Help, "Help", 'h', "help"},
        {K::Verbose, "Verbose", 'v', "verbose"},
        {K::Quiet, "Quiet", 'q', "quiet"},
    };
    ASSERT_EQ(K::values().size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(K::values()[i], r.key);
        EXPECT_EQ(K(r.key).ordinal(), static_cast<int>(i));
        EXPECT_EQ(K(r.key).getInternalName(), r.internal);
        EXPECT_EQ(K(r.key).getCharSpecifier(), r.letter);
        EXPECT_EQ(K(r.key).getStringSpecifier(), r.longName);
        EXPECT_EQ(K(r.key).getVisualName(), "");
        EXPECT_EQ(K::getEntryForStringSpecifier(r.longName), r.key);
        EXPECT_EQ(K::getEntryForCharSpecifier(std::string(1, r.letter)), r.key);
        EXPECT_EQ(K::valueOf(r.internal), r.key);
    }
    // Lookups are exact: another case, a trailing space, or a letter where a long name belongs
    // finds nothing.
    for (const char* name : {"Dest", "DEST", "", "d", "dest "})
        EXPECT_FALSE(K::getEntryForStringSpecifier(name)) << name;
    for (const char* letter : {"D", "z", " ", "", "dd"})
        EXPECT_FALSE(K::getEntryForCharSpecifier(letter)) << letter;
    // A holder that was never filled prints as "null", not as one of the block types.
    ByRefEnBlockType holder;
    EXPECT_EQ(holder.toString(), "null");
    holder.value = EnBlockType::ConfigFile;
    EXPECT_EQ(holder.toString(), "ConfigFile");
    EXPECT_EQ(enBlockTypeValueOf("Defaults"), EnBlockType::Defaults);
}

// Delimiters come back as tokens, and neighbouring ones are not merged: the two dashes arrive
// separately, which lets a parser tell "--" from "-".
TEST(TokenizerTest, DelimitersAreTokensOfTheirOwn) {
    NVXSettingsComn::Tokenizer t("--dest=123", "-= ");
    std::vector<std::string> tokens;
    while (t.hasMoreTokens())
        tokens.emplace_back(t.nextToken());
    EXPECT_EQ(tokens, (std::vector<std::string>{"-", "-", "dest", "=", "123"}));
}

// The stored entries are compared for failing cases too: they list what the block had already
// taken in when the error was raised.
struct GrammarCase {
    Args args;
    Entries stored;
    std::string error;  // empty: parsing succeeds
};

// Each case starts with a fresh block, which is examined even after a parsing error. Other
// exception types are not caught and fail the test. The brackets in the shown text make empty
// arguments visible.
void checkGrammar(const std::vector<GrammarCase>& cases) {
    for (const GrammarCase& c : cases) {
        ConfigBlock block;
        std::string error;
        try {
            block.loadFromCommandline(c.args);
        } catch (const NVXLParsingError& e) {
            error = e.what();
        }
        std::string shown;
        for (const auto& a : c.args)
            shown += "[" + a + "]";
        EXPECT_EQ(error, c.error) << shown;
        EXPECT_EQ(entriesOf(block), c.stored) << shown;
    }
}

// A long name is split from its value at the first "=", so "--content=a=b" keeps "a=b". The next
// argument serves as the value unless it starts a switch itself: "--content -x" leaves content
// empty and stores the parameter with letter x. In a group of letters the last one takes the
// value, so "-sd 4471" gives it to dest, and "-vv" stores two empty values.
TEST(GrammarTest, SplitsAndStoresInArgumentOrder) {
    // Parsing stores as it goes, so "-d=5" leaves dest with an empty value before the "=" is
    // rejected. The slash has no special role on this platform: in "-s /d 4471" the text "/d"
    // becomes the value of -s, and 4471 is left without a switch.
    checkGrammar({
        {{"--dest=447"}, {{"dest", {"447"}}}, ""},
        {{"--dest", "447"}, {{"dest", {"447"}}}, ""},
        {{"--content=a=b"}, {{"content", {"a=b"}}}, ""},
        {{"--content="}, {{"content", {""}}}, ""},
        {{"--content", "-x"}, {{"content", {""}}, {"serveraddr", {""}}}, ""},
        {{"--content", ""}, {{"content", {""}}}, ""},
        {{"-sv", "-d", "4471", "-d", "4472"},
         {{"sendmsg", {""}}, {"verbose", {""}}, {"dest", {"4471", "4472"}}},
         ""},
        {{"-sd", "4471"}, {{"sendmsg", {""}}, {"dest", {"4471"}}}, ""},
        {{"-vv"}, {{"verbose", {"", ""}}}, ""},
        {{"-s", "hello"}, {{"sendmsg", {"hello"}}}, ""},
        {{"", "-q", ""}, {{"quiet", {""}}}, ""},
        {{"-d=5"}, {{"dest", {""}}}, "Invalid parameter ="},
        {{"-d4471"}, {{"dest", {""}}}, "Invalid parameter 4"},
        {{"-s", "-dé"}, {{"sendmsg", {""}}, {"dest", {""}}}, "Invalid parameter é"},
        {{"--dest-x"}, {}, "Parameter and values should be separated by spaces or equals"},
        {{"--dest/x"}, {}, "Invalid parameter dest/x"},
        {{"/s"}, {}, "Unknown parameter /s"},
        {{"-s", "/d", "4471"}, {{"sendmsg", {"/d"}}}, "Unknown parameter 4471"},
        {{"--logofile", "/x.png"}, {{"logofile", {"/x.png"}}}, ""},
        {{"-q", "--nosuch", "v"}, {{"quiet", {""}}}, "Invalid parameter nosuch"},
    });
}

// Here the slash starts a switch, which changes the meaning of values. "--logofile /x.png" leaves
// logofile empty, stores serveraddr for the x and then fails on the dot. After "=" a slash is
// ordinary text, as "a/b" shows.
TEST(GrammarTest, WindowsAcceptsSlashSwitches) {
    PlatformScope windows("Windows 10");
    // An ASSERT, because the cases below mean nothing if the platform did not switch.
    ASSERT_TRUE(NVXLStaticSettings::WINDOWSVERSION());
    EXPECT_EQ(NVXSettingsComn::longFormDelimiters(), "-= /");
    EXPECT_EQ(NVXSettingsComn::shortFormDelimiters(), "- /");
    checkGrammar({
        {{"/s", "/d", "4471"}, {{"sendmsg", {""}}, {"dest", {"4471"}}}, ""},
        {{"-s", "-d", "4471"}, {{"sendmsg", {""}}, {"dest", {"4471"}}}, ""},
        {{"--logofile", "/x.png"},
         {{"logofile", {""}}, {"serveraddr", {""}}},
         "Invalid parameter ."},
        {{"--dest/x"}, {}, "Parameter and values should be separated by spaces or equals"},
        {{"/"}, {}, "Invalid parameter '/'"},
        {{"-/s"}, {}, "Invalid param /"},
        {{"--/"}, {}, "Invalid param /"},
        {{"/s/d"}, {}, "Invalid param '/'"},
        {{"--content=a/b"}, {{"content", {"a/b"}}}, ""},
    });
}

TEST(GrammarTest, PlatformFollowsTheSystemProperty) {
    {
        // The inner block ends this scope before the next one starts, so the two platform
        // overrides never overlap.
        PlatformScope linux("Linux");
        EXPECT_FALSE(NVXLStaticSettings::WINDOWSVERSION());
        EXPECT_EQ(NVXSettingsComn::longFormDelimiters(), "-= ");
        EXPECT_EQ(NVXSettingsComn::shortFormDelimiters(), "- ");
    }
    PlatformScope other("windows");  // the name must begin with "Windows"
    EXPECT_FALSE(NVXLStaticSettings::WINDOWSVERSION());
}

// The paths are built from user.home, with the directory layout and separators of the platform in
// force. Each block confines its overrides, so the Windows half starts from the real platform
// again.
TEST(DefaultsTest, PerUserApplicationDirectory) {
    {
        SystemProperties::Override home("user.home", "/home/op");
        ConfigBlock block;
        block.loadDefaults();
        EXPECT_EQ(entriesOf(block),
                  (Entries{{"category", {"alert"}},
                           {"config", {"/home/op/.config/norvane/orbclient/config.txt"}},
                           {"identityfile", {"/home/op/.config/norvane/orbclient/identity.db"}}}));
    }
    {
        PlatformScope windows("Windows 7");
        SystemProperties::Override home("user.home", "C:\\Users\\op");
        ConfigBlock block;
        block.loadDefaults();
        EXPECT_EQ(
            entriesOf(block),
            (Entries{
                {"category", {"alert"}},
                {"config", {"C:\\Users\\op\\Application Data\\norvane\\orbclient\\config.txt"}},
                {"identityfile",
                 {"C:\\Users\\op\\Application Data\\norvane\\orbclient\\identity.db"}}}));
    }
}

// Covers the order of the sources: with user.home overridden like this the paths come from
// USERPROFILE, and once that is removed too, building the defaults fails with a message for the
// user.
TEST(DefaultsTest, UserProfileThenTheHomeDirectoryFailure) {
    SystemProperties::Override home("user.home", std::string());
    const char* saved = std::getenv("USERPROFILE");
    // The text is copied because the pointer from getenv may no longer be valid after setenv or
    // unsetenv.
    const std::optional<std::string> savedProfile =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("USERPROFILE", "/profiles/op", 1);
    ConfigBlock block;
    block.loadDefaults();
    EXPECT_EQ(block.getValuesForKey(K::SignupFile),
              (std::vector<std::string>{"/profiles/op/.config/norvane/orbclient/identity.db"}));
    unsetenv("USERPROFILE");
    try {
        // The constructor itself loads the defaults, so the exception comes from this declaration.
        ConfigBlockStack stack;
        ADD_FAILURE() << "defaults built without a home directory";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(),
                     "Unable to obtain home directory on this operating system. You will have to "
                     "specify explicit "
                     "paths to the configuration and signup files.");
    }
    // If the variable was not set before, it simply stays unset.
    if (savedProfile)
        setenv("USERPROFILE", savedProfile->c_str(), 1);
}

// The dump follows parameter order, not insertion order: sendmsg comes first although dest was
// added before it. appendEntry extends a key's list while setEntry replaces it, and keyCount
// counts keys, not values.
TEST(ConfigBlockTest, EntriesDumpAndReplace) {
    ConfigBlock block;
    block.appendEntry(K::DestinationPhoneNo, "1");
    block.appendEntry(K::DestinationPhoneNo, "2");
    block.appendEntry(K::SendMessage, "");
    std::string dump;
    block.debugDump(dump);
    EXPECT_EQ(dump, "dump of data:\n   'sendmsg'   '[]'\n   'dest'   '[1, 2]'");
    block.setEntry(K::DestinationPhoneNo, "3");
    EXPECT_EQ(block.getValuesForKey(K::DestinationPhoneNo), (std::vector<std::string>{"3"}));
    // A missing key yields no list at all, which differs from a list holding an empty string.
    EXPECT_FALSE(block.getValuesForKey(K::MsgID));
    EXPECT_EQ(block.keyCount(), 2u);
}

// Points user.home at a temporary directory, so the default paths never lead into the real home.
// The override is declared after dir because its initializer uses dir, and it is undone before the
// directory object goes away.
class StackTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    SystemProperties::Override home{"user.home", dir.path().string()};
};

TEST_F(StackTest, FirstLayerWithTheKeyAnswersWholly) {
    ConfigBlockStack stack;
    ByRefEnBlockType from;
    // Nothing has been parsed yet, so the built-in defaults are the one layer that can answer.
    EXPECT_EQ(stack.getOnlyValueForKey(K::MsgCategory, from), "alert");
    EXPECT_EQ(from.value, EnBlockType::Defaults);

    testsupport::writeFile(dir.path() / "c.conf", "dest=9\ncategory=promo\n");
    // dest is given both here and in the file. The answer is {"1", "2"}, without the file's 9,
    // because layers are not merged. category is missing here, so the file's "promo" wins over the
    // default "alert".
    stack.parseCommandLine({"-s", "-d", "1", "-d", "2", "-o", (dir.path() / "c.conf").string()});
    // Must follow parseCommandLine, since the path of the file comes from the -o argument.
    stack.loadConfigFile();
    ByRefEnBlockType fromDest;
    EXPECT_EQ(stack.getValuesForKey(K::DestinationPhoneNo, fromDest),
              (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(fromDest.value, EnBlockType::CommandLine);
    EXPECT_EQ(stack.getOnlyValueForKey(K::MsgCategory, from), "promo");
    EXPECT_EQ(from.value, EnBlockType::ConfigFile);
    // Preset to a recognisable value to show that a lookup without a result leaves the
    // out-parameter as it was.
    ByRefEnBlockType untouched;
    untouched.value = EnBlockType::Defaults;
    EXPECT_FALSE(stack.getValuesForKey(K::MsgID, untouched));
    EXPECT_EQ(untouched.value, EnBlockType::Defaults);
    try {
        stack.getOnlyValueForKey(K::DestinationPhoneNo);
        ADD_FAILURE() << "two values";
    } catch (const NVXLParsingError& e) {
        EXPECT_STREQ(e.what(), "Multiple values found for dest");
    }
}

TEST_F(StackTest, ConfigurationFileEntries) {
    ConfigBlock block;
    // Blanks around a key are trimmed, while a value such as "x y" is kept whole.
    NVXSettingsComn::loadFromProperties(block,
                                        {{" dest\t", "1"}, {"content", "x y"}, {"msgid", ""}});
    EXPECT_EQ(entriesOf(block), (Entries{{"dest", {"1"}}, {"content", {"x y"}}, {"msgid", {""}}}));
    // Mode keys are kept like any other; the mode is chosen from the command line only.
    ConfigBlock modes;
    NVXSettingsComn::loadFromProperties(modes, {{"sendmsg", ""}, {"signup", ""}, {"help", ""}});
    EXPECT_EQ(entriesOf(modes), (Entries{{"sendmsg", {""}}, {"signup", {""}}, {"help", {""}}}));
    // In a file just the exact long names count: the letter form and another case are both
    // refused.
    for (const char* key : {"d", "Dest"}) {
        ConfigBlock other;
        try {
            NVXSettingsComn::loadFromProperties(other, {{"content", "x"}, {key, ""}});
            ADD_FAILURE() << key;
        } catch (const NVXLParsingError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid parameter ") + key);
        }
    }
    // A file that does not exist is reported by the return value, not by an exception.
    EXPECT_FALSE(NVXSettingsComn::loadFromFile(block, (dir.path() / "absent").string()));
}

// The number of entries sets the level: one verbose gives Info, two or more give Debug; one quiet
// gives BriefSummary, two give Nothing. If the command line has either switch it decides alone, so
// "-q" beats verbose in the file and "-v" beats quiet.
TEST_F(StackTest, VerbosityFromAllLayers) {
    struct Row {
        Args cl;
        std::string file;
        EnMessageLevel level;
    };
    const std::vector<Row> rows = {
        {{"-s"}, "", EnMessageLevel::DetailedSummary},
        {{"-s", "-v"}, "", EnMessageLevel::Info},
        {{"-s", "-vv"}, "", EnMessageLevel::Debug},
        {{"-s", "-v", "-v", "-v"}, "", EnMessageLevel::Debug},
        {{"-s", "-q"}, "", EnMessageLevel::BriefSummary},
        {{"-s", "-qq"}, "", EnMessageLevel::Nothing},
        {{"-s", "-q"}, "verbose=\n", EnMessageLevel::BriefSummary},
        {{"-s"}, "verbose=\n", EnMessageLevel::Info},
        {{"-s", "-v"}, "quiet=\n", EnMessageLevel::Info},
        {{"-s"}, "quiet=\n", EnMessageLevel::BriefSummary},
    };
    // loadVerbosityParam writes the process-wide threshold, so the scope restores it when the rows
    // are done.
    ThresholdScope restore(EnMessageLevel::Nothing);
    for (const Row& r : rows) {
        // This is the default configuration path below the overridden home, so loadConfigFile
        // finds it without -o. Each row overwrites the file of the one before.
        testsupport::writeFile(dir.path() / ".config/norvane/orbclient/config.txt", r.file);
        ConfigBlockStack stack;
        stack.parseCommandLine(r.cl);
        stack.loadConfigFile();
        stack.loadVerbosityParam();
        EXPECT_EQ(NVXLComn::gCurrentErrorLevel.load(), r.level) << r.cl.back() << " / " << r.file;
    }
}

// A block supplied by the host stands in for the command line layer. Help alone is not a mode in
// an embedded run and ends in "Mode not specified".
TEST_F(StackTest, EmbeddedRunTakesTheHostLayer) {
    ThresholdScope restore(EnMessageLevel::Nothing);
    VelmorClClient client;
    auto block = std::make_shared<ConfigBlock>();
    block->appendEntry(K::Help, "");
    try {
        client.doRun_Embedded(block, nullptr);
        ADD_FAILURE() << "help ran";
    } catch (const NVXLParsingError& e) {
        EXPECT_STREQ(e.what(), "Mode not specified");
    }
    // The same block now holds Help and Quiet. The different message shows that the check for
    // accompanying parameters comes before the one for a missing mode.
    block->appendEntry(K::Quiet, "");
    try {
        client.doRun_Embedded(block, nullptr);
        ADD_FAILURE() << "help with quiet ran";
    } catch (const NVXLParsingError& e) {
        EXPECT_STREQ(e.what(), "Help must not be accompanied by any other parameter");
    }
    auto send = std::make_shared<ConfigBlock>();
    for (auto [k, v] : {std::pair<K, const char*>{K::SendMessage, ""},
                        {K::DestinationPhoneNo, "1"},
                        {K::MsgTextContent, "x"},
                        {K::DivisionName, "d"}})
        send->appendEntry(k, v);
    // The parameters suffice to get past parsing, so the failure is an operation exception and no
    // longer a parsing error.
    EXPECT_THROW(client.doRun_Embedded(send, nullptr), NVXLOperationException);
    ASSERT_TRUE(client.getBlockStack());
    // Compares shared pointers: the stack keeps the host's own block, not a copy, and it remains
    // available after the failed run.
    EXPECT_EQ(client.getBlockStack()->getCommandLineBlock(), send);
}

// The rule is more than a comparison of levels: a brief summary appears at the BriefSummary
// threshold alone, since from DetailedSummary upwards the detailed one takes its place. Errors are
// printed even at Nothing.
TEST(PrintingRuleTest, LevelAgainstThreshold) {
    using L = EnMessageLevel;
    const L levels[] = {L::BriefSummary, L::DetailedSummary, L::Info, L::Debug, L::Error};
    // Rows: threshold; columns: the levels above; 1 = printed.
    const std::vector<std::pair<L, std::vector<int>>> table = {
        {L::Nothing, {0, 0, 0, 0, 1}},         {L::BriefSummary, {1, 0, 0, 0, 1}},
        {L::DetailedSummary, {0, 1, 0, 0, 1}}, {L::Info, {0, 1, 1, 0, 1}},
        {L::Debug, {0, 1, 1, 1, 1}},
    };
    for (const auto& [threshold, shown] : table) {
        ThresholdScope scope(threshold);
        for (std::size_t i = 0; i < 5; ++i) {
            ::testing::internal::CaptureStdout();
            NVXLComn::showMessage(levels[i], "line");
            const std::string out = ::testing::internal::GetCapturedStdout();
            EXPECT_EQ(out, shown[i] ? "line\n" : "")
                << toString(threshold) << " / " << toString(levels[i]);
        }
    }
    // Nothing is a threshold and not a level for messages; using it as one, or an undefined value,
    // throws. Debug is set so that the threshold does not hide the message.
    ThresholdScope scope(L::Debug);
    EXPECT_THROW(NVXLComn::showMessage(L::Nothing, "x"), std::logic_error);
    EXPECT_THROW(NVXLComn::showMessage(static_cast<L>(0), "x"), std::logic_error);
}

TEST(PrintingRuleTest, InternalErrorReport) {
    ThresholdScope scope(EnMessageLevel::Debug);
    ::testing::internal::CaptureStdout();
    NVXLComn::ierr("context", NVXLParsingError());
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 tests for a prefix; what follows these lines is not
    // compared. The report starts with the context, the type name and the message, and an
    // exception without text shows "null".
    EXPECT_EQ(out.rfind("context\nnorvane::commandline::NVXLParsingError\nnull\n", 0), 0u) << out;
    // With a null context the report begins directly with the type name.
    const std::string noText = NVXLComn::formatInternalError(nullptr, std::runtime_error("boom"));
    EXPECT_EQ(noText.rfind("std::runtime_error\nboom\n", 0), 0u) << noText;
    // Nested inside the Debug scope: the report is a debug message, so at Info nothing is written.
    ThresholdScope quiet(EnMessageLevel::Info);
    ::testing::internal::CaptureStdout();
    NVXLComn::ierr("hidden", std::runtime_error("x"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// Asked for module offsets, every printer of traces names each frame by module and offset, the
// test program's own code by its path: none of them resolves names.
TEST(PrintingRuleTest, TracesNameFramesByModuleAndOffsetWhenAsked) {
    namespace qc = qorvel::commons;
    // One row per trace printer. framePattern must contain exactly one group, the module path,
    // because the match below extracts a single string.
    struct Printer {
        const char* name;
        std::function<std::string()> trace;
        size_t headLines;  // lines before the frames
        std::string framePattern;
    };
    // The group takes everything up to the plus sign: "/b/prog+0x1f" yields "/b/prog".
    const std::string module = "(/[^+]+)\\+0x[0-9a-f]+";
    const std::vector<Printer> printers = {
        {"internal error report",
         [] { return NVXLComn::formatInternalError(nullptr, std::runtime_error("boom")); }, 2,
         module},
        {"client log",
         [] {
             const std::runtime_error e("boom");
             return norvane::log2::Log::getStackTraceString(&e);
         },
         1, "  at " + module},
        {"library", [] { return qc::qorvelComn::getCurrentStackTraceAsString(); }, 1,
         "\tat " + module + "\\(Unknown Source\\)"},
    };
    // Resolved to the real path, so that it can be compared with the module paths in the frames.
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    // Set before any trace is taken, because the rows just hold functions that run inside the
    // loop.
    qc::setFrameNames(qc::qvFrameNames::ModuleOffsets);
    for (const Printer& p : printers) {
        std::istringstream lines(p.trace());
        std::string line;
        size_t n = 0, frames = 0, own = 0;
        while (std::getline(lines, line)) {
            // The counter advances on skipped lines too, so with two head lines the first two are
            // passed over and frames start at the third. Blank lines are not counted as frames.
            if (n++ < p.headLines || line.empty())
                continue;
            ++frames;
            std::string path;
            EXPECT_TRUE(re2::RE2::FullMatch(line, p.framePattern, &path)) << p.name << ": " << line;
            // Counts the frames of the test program itself. Without this check a printer could
            // pass while naming nothing but shared libraries.
            own += path == self;
        }
        EXPECT_GT(frames, 0u) << p.name;
        EXPECT_GT(own, 0u) << p.name;
    }
    // Puts the setting back for later tests. The checks above are EXPECTs, which do not leave the
    // function, so a mismatch still reaches this line.
    qc::setFrameNames(qc::qvFrameNames::Resolved);
}

// Singular, plural, short form, first letter and number are accepted in either case. The codes are
// 1, 2 and 4, so "3" is unknown, and neither a trailing space nor a similar word such as "notice"
// is tolerated.
TEST(CategoryTest, NamesWithoutCase) {
    const std::vector<std::pair<std::string, int>> rows = {
        {"alert", 1},         {"ALERTS", 1}, {"a", 1}, {"1", 1}, {"promotion", 2},
        {"Promotions", 2},    {"Promo", 2},  {"P", 2}, {"2", 2}, {"notification", 4},
        {"notifications", 4}, {"NOTIF", 4},  {"n", 4}, {"4", 4},
    };
    for (const auto& [name, code] : rows)
        EXPECT_EQ(NVXLComn::convertCategoryValueToInt(name), code) << name;
    for (const char* bad : {"notice", "", "3", "alert "}) {
        try {
            NVXLComn::convertCategoryValueToInt(bad);
            ADD_FAILURE() << bad;
        } catch (const NVXLParsingError& e) {
            // The message quotes the input unchanged, which keeps a trailing space visible.
            EXPECT_EQ(std::string(e.what()), std::string("Unknown category '") + bad + "'");
        }
    }
}

TEST(ModeTest, TextForms) {
    EXPECT_EQ(toString(NVXLMode::SendMsg), "SendMsg");
    EXPECT_EQ(toString(NVXLMode::Signup), "Signup");
    EXPECT_EQ(toString(NVXLMode::Help), "Help");
    EXPECT_EQ(nvxlModeValueOf("Signup"), NVXLMode::Signup);
    // A value outside the enumeration throws instead of giving a placeholder text.
    EXPECT_THROW(toString(static_cast<NVXLMode>(7)), std::logic_error);
}

// runGuarded turns an escaping exception into exit status 1 and one line with the type and
// message. The line break in the message becomes a space, so the report stays on a single line.
TEST(ProcessEntryTest, EscapingInternalErrorIsOneLineAndStatusOne) {
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    const int status = VelmorClClient::runGuarded(
        [] { throw std::logic_error("Internal error - cannot\nfind"); }, err);
    EXPECT_EQ(status, 1);
    // A stream that was written to must be repositioned before it is read.
    std::rewind(err);
    char buf[256] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, err);
    std::fclose(err);
    EXPECT_EQ(std::string(buf, n),
              "Internal error: std::logic_error: Internal error - cannot find\n");
    EXPECT_EQ(VelmorClClient::runGuarded([] {}, stderr), 0);
    std::FILE* err2 = std::tmpfile();
    // Something thrown that is not a std::exception is caught as well; here just the status is
    // checked.
    EXPECT_EQ(VelmorClClient::runGuarded([] { throw 5; }, err2), 1);
    std::fclose(err2);
}

}  // namespace
}  // namespace norvane::commandline
