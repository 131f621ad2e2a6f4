// The norvane program as a user runs it: a child process with a temporary HOME, real
// arguments, standard output and exit status compared exactly.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/ChildRun.h"
#include "support/Unprivileged.h"

namespace norvane::testsupport {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Runs the norvane binary as a child process for each case and compares output, exit status,
// signal and standard error through expectRun. The fixture supplies a temporary home and a small
// environment, and tests steer a run by its arguments, by files under that home or by changing
// env. The runs here end with status 1, so the printed text is what tells where a run stopped: at
// the grammar, the configuration file, validation, or inside the chosen mode. Files and
// directories a test creates stay for its later runs, so the order of steps within a test matters.
const std::string kBanner =
    "The Norvane Commandline ver 2.0.2\n"
    "Copyright (c) 2026 Norvane\n"
    "https://www.norvane.com\n";
const std::string kHome =
    "Unable to obtain home directory on this operating system. You will have to specify explicit "
    "paths to the "
    "configuration and signup files.\n";
// A send that reaches its mode stops at opening the identity file (the default one is missing, or a
// directory stands in its place).
const std::string kSendStandIn = "unable to open database file\n";
// A sign-up that reaches its mode fails at reading the (missing) logo file.
const std::string kSignupStandIn =
    "filesystem error: cannot open file: No such file or directory [logo.png]\n";

// NV_BINARY_DIR is read from the test process, not from the env map given to the child, and wins
// over the path compiled in.
std::string program() {
    if (const char* dir = std::getenv("NV_BINARY_DIR"))
        return std::string(dir) + "/norvane";
    return NV_NORVANE_PROGRAM;
}

// The expected manual comes from a data file, found under NV_SOURCE_DIR when that is set and at
// the compiled-in path otherwise. A change to the manual's text has to be made in that file too.
std::string helpOutput() {
    if (const char* dir = std::getenv("NV_SOURCE_DIR"))
        return readFile(fs::path(dir) / "tests/commandline/data/help_output.txt");
    return readFile(NV_HELP_OUTPUT_FILE);
}

// GoogleTest builds a new fixture for each test, so configuration files, identity directories and
// changes to env do not carry over from one test to the next.
class NorvaneProgram : public ::testing::Test {
protected:
    // Passes env as it stands at the call, so a test can change a variable between two runs.
    ChildResult run(const Args& args) { return runChild(program(), args, env); }
    // The place the program looks when no --config is given. The tests also put identity.db in its
    // parent directory.
    fs::path defaultConfig() const { return home.path() / ".config/norvane/orbclient/config.txt"; }

    TempDir home;
    // Must stay declared after home: members are initialised in declaration order, and this
    // initialiser already calls home.path().
    std::map<std::string, std::string> env{{"HOME", home.path().string()},
                                           {"PATH", "/usr/bin:/bin"}};
};

// Uses EXPECT rather than ASSERT, so one failing case does not stop the remaining cases of a
// table; what names the case in the message. A zero termSignal rules out a crash, and standard
// error must stay empty because errors are expected on standard output.
void expectRun(const ChildResult& r, const std::string& out, int status, const std::string& what) {
    EXPECT_EQ(r.out, out) << what;
    EXPECT_EQ(r.status, status) << what;
    EXPECT_EQ(r.termSignal, 0) << what;
    EXPECT_EQ(r.err, "") << what;
}

TEST_F(NorvaneProgram, NoArgumentsPrintsBannerAndHint) {
    expectRun(run({}), kBanner + "\nUse 'norvane --help' to view help.\n", 1, "no arguments");
}

TEST_F(NorvaneProgram, HelpPrintsBannerAndManualByteForByte) {
    const std::string expected = helpOutput();
    // Stops here if the data file is cut short or has changed length, before its text is used as
    // the expected output.
    ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 152);
    // Help wins over a send that would fail validation, since "x" is no phone number, and it is
    // also found inside the bundle -vh.
    for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"-h", "-s", "-d", "x"}, Args{"-vh"}})
        expectRun(run(args), expected, 1, args[0]);
}

TEST_F(NorvaneProgram, HelpComesBeforeTheConfigurationFileAndValidation) {
    writeFile(defaultConfig(), "d=4471\nsendmsg=\ncontent=\\u12\n");
    expectRun(run({"--help", "--config=/no/such/file"}), helpOutput(), 1, "help with a bad config");
    expectRun(run({"-h", "-h"}), "Multiple values found for help\n", 1, "help twice");
}

struct Case {
    Args args;
    std::string out;
};

TEST_F(NorvaneProgram, GrammarErrors) {
    // Letters after a single dash are separate options, so -d4471 passes d and fails at 4, and
    // -d=5 fails at the equals sign. A slash starts no option: in "-s /d 4471" the word /d is
    // taken as the value of -s, which leaves 4471 with no option to belong to. A word starting
    // with a dash is not taken as a value, so "--content -y" fails at y. The last case passes the
    // grammar and fails for lack of a mode.
    const std::vector<Case> cases = {
        {{"foo"}, "Unknown parameter foo\n"},
        {{"/s"}, "Unknown parameter /s\n"},
        {{"--"}, "Invalid parameter '--'\n"},
        {{"-"}, "Invalid parameter '-'\n"},
        {{"---x"}, "Invalid param -\n"},
        {{"--=5"}, "Invalid param =\n"},
        {{"--dest 4471"}, "Space is not valid in a parameter - is your quoting right?\n"},
        {{"--dest-x"}, "Parameter and values should be separated by spaces or equals\n"},
        {{"--Dest=4471"}, "Invalid parameter Dest\n"},
        {{"--nosuch"}, "Invalid parameter nosuch\n"},
        {{"-a-b"}, "Invalid param '-'\n"},
        {{"- x"}, "Invalid param  \n"},
        {{"-s x"}, "Invalid param ' '\n"},
        {{"-d=5"}, "Invalid parameter =\n"},
        {{"-d4471"}, "Invalid parameter 4\n"},
        {{"-z"}, "Invalid parameter z\n"},
        {{"-s", "--dest", "4471", "extra"}, "Unknown parameter extra\n"},
        {{"-s", "--content", "-y"}, "Invalid parameter y\n"},
        {{"-s", "/d", "4471"}, "Unknown parameter 4471\n"},
        {{"--logofile", "/x.png"}, "Missing keyword : SendMessage ,Signup or Help\n"},
    };
    for (const Case& c : cases)
        expectRun(run(c.args), c.out, 1, c.args[0]);
}

TEST_F(NorvaneProgram, ValidationErrors) {
    const Args send = {"-s", "-d", "4471", "-c", "hi", "-n", "ops"};
    const Args signup = {"-u", "-g", "Ops", "-l", "logo.png", "-e", "ops@example.com"};
    // Takes base by value, so send and signup stay unchanged for the next case.
    auto with = [](Args base, const Args& more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    // The expected texts also fix the order of the checks. A bare -s is asked for dest, then
    // content, then division, one per run. Blank values are looked for before number formats: with
    // "12a" and "" as destinations, the blank one is reported although it comes second. dest may
    // be repeated, and the message names the faulty number, here 44a1 between two good ones. In
    // "--content -n ops" the -n starts a new option, so content is left blank.
    const std::vector<Case> cases = {
        {{"-v"}, "Missing keyword : SendMessage ,Signup or Help\n"},
        {{"-s", "-u"},
         "Command cannot operate in two modes(signup and sendmessage) simultaneously \n"},
        {{"-s"}, "Parameter dest is compulsary\n"},
        {{"-s", "-d", "4471"}, "Parameter content is compulsary\n"},
        {{"-s", "-d", "4471", "-c", "hi"}, "Parameter division is compulsary\n"},
        {{"-u"}, "Parameter sendername is compulsary\n"},
        {{"-u", "-g", "Ops"}, "Parameter logofile is compulsary\n"},
        {{"-u", "-g", "Ops", "-l", "logo.png"}, "Parameter emailaddr is compulsary\n"},
        {with(send, {"--sendername=Ops"}),
         "The parameter 'sendername' is not allowed in mode SendMsg\n"},
        {with(send, {"-l", "logo.png"}),
         "The parameter 'logofile' is not allowed in mode SendMsg\n"},
        {with(send, {"-e", "ops@example.com"}),
         "The parameter 'emailaddr' is not allowed in mode SendMsg\n"},
        {with(signup, {"-d", "4471"}), "The parameter 'dest' is not allowed in mode Signup\n"},
        {with(signup, {"-c", "hi"}), "The parameter 'content' is not allowed in mode Signup\n"},
        {with(signup, {"-a", "alert"}), "The parameter 'category' is not allowed in mode Signup\n"},
        {with(signup, {"-n", "ops"}), "The parameter 'division' is not allowed in mode Signup\n"},
        {with(send, {"-v", "-q"}), "Both verbose and quiet cannot be specified together\n"},
        {with(signup, {"-qv"}), "Both verbose and quiet cannot be specified together\n"},
        {{"-s", "-d", "", "-c", "hi", "-n", "ops"}, "dest cannot be blank\n"},
        {{"-s", "-d", "4471", "-d", "44a1", "-d", "4473", "-c", "hi", "-n", "ops"},
         "The number '44a1' is not a valid phone number.\n"},
        {{"-s", "-d", "12a", "-d", "", "-c", "hi", "-n", "ops"}, "dest cannot be blank\n"},
        {{"-s", "--dest=+4471", "-c", "hi", "-n", "ops"},
         "The number '+4471' is not a valid phone number.\n"},
        {with(send, {"-c", "again"}), "Parameter content cannot be specified twice\n"},
        {{"-s", "-d", "4471", "--content=", "-n", "ops"}, "content cannot be blank\n"},
        {{"-s", "-d", "4471", "--content", "-n", "ops"}, "content cannot be blank\n"},
        {with(send, {"--category=x"}), "'x' is not a valid category\n"},
        {with(send, {"--category=notice"}), "'notice' is not a valid category\n"},
        {with(send, {"-a", "alert", "-a", "promo"}),
         "Parameter category cannot be specified twice\n"},
        {with(send, {"--category="}), "category cannot be blank\n"},
        {{"-s", "-d", "4471", "-c", "hi", "--division="}, "division cannot be blank\n"},
        {{"-u", "--sendername=", "-l", "logo.png", "-e", "ops@example.com"},
         "sendername cannot be blank\n"},
        {with(signup, {"-l", "other.png"}), "Parameter logofile cannot be specified twice\n"},
        {{"-u", "-g", "Ops", "-l", "logo.png", "-e", "bad@"},
         "The EmailAddress 'bad@' is not a valid email address.\n"},
        {{"-u", "-g", "Ops", "-l", "logo.png", "-e", "a@b.c"},
         "The EmailAddress 'a@b.c' is not a valid email address.\n"},
        {with(send, {"--config="}), "config cannot be blank\n"},
        {with(send, {"-o", "a", "-o", "b"}),
         "Parameter 'config' cannot be specified more than once\n"},
        {with(send, {"--identityfile="}), "identityfile cannot be blank\n"},
        {with(send, {"-i", "a.db", "-i", "b.db"}),
         "Parameter identityfile cannot be specified twice\n"},
        {with(send, {"-x", "h1", "-x", "h2"}), "Parameter serveraddr cannot be specified twice\n"},
        {with(send, {"-v", "loud"}), "verbose cannot have a value\n"},
        {with(send, {"-q", "-q", "soft"}), "quiet cannot have a value\n"},
        {{"-s", "hello", "-d", "4471", "-c", "hi", "-n", "ops"}, "sendmsg cannot have a value\n"},
        {with(send, {"-s"}), "Parameter sendmsg cannot be specified twice\n"},
        {with(signup, {"-u"}), "Parameter signup cannot be specified twice\n"},
    };
    for (const Case& c : cases) {
        // Many cases start with the same argument, so the whole command line serves as the label.
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        expectRun(run(c.args), c.out, 1, shown);
    }
}

TEST_F(NorvaneProgram, ValidRunsReachTheModeAndFailAsNotAvailable) {
    // These are accepted forms, so the run gets past validation and fails on a file the mode
    // needs. A value may contain an equals sign, as in --content=a=b, empty arguments before and
    // after the options are skipped, and a blank serveraddr passes where a blank dest or content
    // is refused. The sign-up cases rely on there being no logo.png in the directory the child
    // runs in.
    const std::vector<Case> cases = {
        {{"-s", "-d", "4471", "-c", "hi", "-n", "ops"}, kSendStandIn},
        {{"-sv", "-d", "4471", "-d", "4472", "-c", "The test", "-n", "IT Support"}, kSendStandIn},
        {{"--sendmsg", "--dest=4471", "--content=a=b", "--division", "ops", "--category=PROMO"},
         kSendStandIn},
        {{"-s", "-d", "4471", "-c", "hi", "-n", "ops", "-a", "NOTIF", "-x", "", "-m", "abc"},
         kSendStandIn},
        {{"", "-s", "-d", "4471", "-c", "hi", "-n", "ops", "-a", "1", ""}, kSendStandIn},
        {{"-u", "-g", "Ops", "-l", "logo.png", "-e", "ops@example.com"}, kSignupStandIn},
        {{"-u", "-g", "Ops", "-l", "logo.png", "-e", "ops@[10.0.0.1]"}, kSignupStandIn},
    };
    for (const Case& c : cases)
        expectRun(run(c.args), c.out, 1, c.args[0]);
}

TEST_F(NorvaneProgram, VerbosityDecidesWhatPrints) {
    const Args send = {"-s", "-d", "4471", "-c", "hi", "-n", "ops"};
    const std::string debugLine = "All ok, going ahead with connecting\n";
    // The debug line needs two -v, bundled or separate; a single one adds nothing. Even -qq leaves
    // the final error message in place.
    const std::vector<std::pair<Args, std::string>> cases = {
        {{}, kSendStandIn},
        {{"-v"}, kSendStandIn},
        {{"-vv"}, debugLine + kSendStandIn},
        {{"-v", "-v"}, debugLine + kSendStandIn},
        {{"-q"}, kSendStandIn},
        {{"-qq"}, kSendStandIn},
    };
    for (const auto& [extra, out] : cases) {
        Args args = send;
        args.insert(args.end(), extra.begin(), extra.end());
        expectRun(run(args), out, 1, extra.empty() ? "none" : extra[0]);
    }
    expectRun(run({"-u", "-g", "Ops", "-l", "logo.png", "-e", "ops@example.com", "-vv"}),
              "All ok, going ahead with signup\n" + kSignupStandIn, 1, "signup -vv");
}

TEST_F(NorvaneProgram, ConfigurationFileAtTheDefaultLocation) {
    const Args send = {"-s", "-d", "4471", "-c", "hi", "-n", "ops"};
    const Args signup = {"-u", "-g", "Ops", "-l", "logo.png", "-e", "ops@example.com"};
    const std::string malformed = "Config file '" + defaultConfig().string() +
                                  "' is malformed: Malformed \\uxxxx encoding.\n";
    // Also creates the parent directory of the configuration file. With a directory in place of
    // identity.db, sign-up fails there before it gets to the logo, which is why sign-up cases
    // below expect kSendStandIn.
    fs::create_directories(defaultConfig().parent_path() / "identity.db");
    // The file takes long names, so "d" is refused where "dest" is accepted. A value on the
    // command line replaces the file's: dest=abc does no harm next to -d 4471 and is reported once
    // -d is left out. sendername is tolerated in the file of a send, though the command line
    // refuses it there. verbose and quiet clash within the file, but the file's verbose does not
    // clash with -q. Repeating verbose in the file does not bring the debug line that -v -v does.
    const std::vector<std::pair<std::string, std::pair<Args, std::string>>> cases = {
        {"d=4471\n", {send, "Invalid parameter d\n"}},
        {"config=/elsewhere\n",
         {send, "The parameter 'config' is not allowed in the config file.\n"}},
        // Mode keys are accepted in the file and play no part in choosing the mode (both modes
        // end at the identity file, a directory here).
        {"sendmsg=\n", {signup, kSendStandIn}},
        {"signup\n", {send, kSendStandIn}},
        {"help=\n", {send, kSendStandIn}},
        {"sendmsg=\nhelp=\n", {signup, kSendStandIn}},
        {"sendmsg=x\n", {signup, "sendmsg cannot have a value\n"}},
        {"verbose=\nquiet=\n", {send, "Both verbose and quiet cannot be specified together\n"}},
        {"content=\\u12\n", {send, malformed}},
        {"content=\\uZZZZ\n", {send, malformed}},
        {"dest=abc\n", {send, kSendStandIn}},
        {"dest=abc\n",
         {{"-s", "-c", "hi", "-n", "ops"}, "The number 'abc' is not a valid phone number.\n"}},
        {"# defaults\n  dest = 4471\ncontent:from file\n!x\ndivision ops\n",
         {{"-s"}, kSendStandIn}},
        {"dest=4471\ncontent=hi\ndivision=ops\nsendername=Ops\n", {{"-s"}, kSendStandIn}},
        {"dest=4471\ncontent=hi\ndivision=ops\nverbose=\nverbose\n", {{"-s"}, kSendStandIn}},
        {"dest=4471\ncontent=hi\ndivision=ops\nverbose=\nverbose\n", {{"-s", "-q"}, kSendStandIn}},
        {"dest=4471\ncontent=hi\ndivision=ops\nverbose=x\n",
         {{"-s"}, "verbose cannot have a value\n"}},
        {"category=nope\n", {send, "'nope' is not a valid category\n"}},
    };
    for (const auto& [file, run_] : cases) {
        // Each case replaces the file of the case before, so no keys are carried over.
        writeFile(defaultConfig(), file);
        expectRun(run(run_.first), run_.second, 1, file);
    }
}

// A mode key is a switch in the file as on the command line: a value is refused whichever mode
// the command line chose, the chosen mode's own key included.
TEST_F(NorvaneProgram, ModeKeyWithAValueInTheConfigurationFileIsRefusedInEveryMode) {
    const Args send = {"-s", "-d", "4471", "-c", "hi", "-n", "ops"};
    const Args signup = {"-u", "-g", "Ops", "-l", "logo.png", "-e", "ops@example.com"};
    fs::create_directories(defaultConfig().parent_path() / "identity.db");
    for (const std::string key : {"sendmsg", "signup", "help"}) {
        // Three keys, two values and two modes make twelve runs, among them sendmsg=1 under -s and
        // signup=1 under -u, where the key matches the chosen mode.
        for (const std::string value : {"1", "yes"}) {
            writeFile(defaultConfig(), key + "=" + value + "\n");
            for (const Args& mode : {send, signup})
                expectRun(run(mode), key + " cannot have a value\n", 1, key + " in " + mode[0]);
        }
        // Without a value it plays no part.
        writeFile(defaultConfig(), key + "\n");
        expectRun(run(send), kSendStandIn, 1, key + " without a value");
    }
}

TEST_F(NorvaneProgram, ModeNamedOnlyInTheConfigurationFileChoosesNothing) {
    fs::create_directories(defaultConfig().parent_path() / "identity.db");
    // A file naming sign-up must not turn a validated send into a sign-up.
    writeFile(defaultConfig(),
              "signup=\nsendername=Ops\nlogofile=logo.png\nemailaddr=ops@example.com\n");
    expectRun(run({"-s", "-d", "4471", "-c", "hi", "-n", "ops"}), kSendStandIn, 1,
              "signup in file");
    // The file holds a complete send, mode key included, yet the run still lacks a mode because
    // the command line gives only -v.
    writeFile(defaultConfig(), "dest=4471\ncontent=hi\ndivision=ops\nsendmsg=\n");
    expectRun(run({"-v"}), "Missing keyword : SendMessage ,Signup or Help\n", 1, "sendmsg in file");
    writeFile(defaultConfig(), "help=\n");
    expectRun(run({"-v"}), "Missing keyword : SendMessage ,Signup or Help\n", 1, "help in file");
}

TEST_F(NorvaneProgram, ConfigurationFileLocations) {
    // Lacks content and division, which are compulsory. A run with these arguments can reach its
    // mode only if the configuration file was read and supplied both.
    const Args send = {"-s", "-d", "4471"};
    const fs::path explicitFile = home.path() / "elsewhere" / "my.conf";
    writeFile(explicitFile, "content=hi\ndivision=ops\n");
    auto with = [&](const std::string& more) {
        Args a = send;
        a.push_back(more);
        return a;
    };
    // Missing default file: not an error.
    expectRun(run({"-s", "-d", "4471", "-c", "hi", "-n", "ops"}), kSendStandIn, 1,
              "no default file");
    expectRun(run(with("--config=" + explicitFile.string())), kSendStandIn, 1, "explicit file");
    const std::string missing = (home.path() / "missing.conf").string();
    expectRun(run(with("--config=" + missing)), "Config file '" + missing + "' is not present\n", 1,
              "missing file");
    // An empty path reads no file.
    expectRun(run(with("-o")), "Parameter content is compulsary\n", 1, "empty config value");
    // A directory cannot be opened as a file.
    expectRun(run({"-s", "-d", "4471", "-o", home.path().string()}),
              "Config file '" + home.path().string() + "' is not present\n", 1, "directory");
    // Puts a directory where the default file would be, so it has to come after the runs that need
    // that path to be absent. Unlike the directory given with -o above, this one is passed over
    // without an error.
    fs::create_directories(defaultConfig());
    fs::create_directories(defaultConfig().parent_path() / "identity.db");
    expectRun(run({"-s", "-d", "4471", "-c", "hi", "-n", "ops"}), kSendStandIn, 1,
              "default is a directory");
}

TEST_F(NorvaneProgram, ConfigurationFileThatNeverEndsIsRefused) {
    const Args send = {"-s", "-d", "4471", "-c", "hi", "-n", "ops"};
    auto with = [&](const fs::path& file) {
        Args a = send;
        a.push_back("--config=" + file.string());
        return a;
    };
    auto notRegular = [](const fs::path& file) {
        return "Config file '" + file.string() + "' is not a regular file\n";
    };
    // A device and a FIFO (given, or at the default path) would be read for ever or block.
    expectRun(run(with("/dev/zero")), notRegular("/dev/zero"), 1, "device");
    const fs::path fifo = home.path() / "pipe.conf";
    // Nothing opens the pipe for writing, so a program that opened it for reading in the usual
    // blocking way would hang here instead of failing the comparison.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    expectRun(run(with(fifo)), notRegular(fifo), 1, "fifo");

    // Up to 16 MiB is read as before; one byte more is refused.
    const size_t limit = 16 * 1024 * 1024;
    const std::string tail = "\ncontent=from file\n";
    // Exactly 16777216 bytes: one for "#", 16777196 of filler and 19 for the tail. The filler is a
    // single comment line, and the content key stands at the very end, so a read that stopped
    // early would miss it.
    std::string big = "#" + std::string(limit - 1 - tail.size(), 'x') + tail;
    const fs::path largest = home.path() / "largest.conf";
    writeFile(largest, big);
    // Leaves out -c, so reaching the mode shows that the file was read to its last line.
    expectRun(run({"-s", "-d", "4471", "-n", "ops", "--config=" + largest.string()}), kSendStandIn,
              1, "16 MiB");
    // The extra byte goes into the comment line, so the keys stay the same and size alone makes
    // the difference.
    big.insert(1, "x");
    const fs::path tooBig = home.path() / "too-big.conf";
    writeFile(tooBig, big);
    expectRun(run(with(tooBig)), "Config file '" + tooBig.string() + "' is larger than 16 MiB\n", 1,
              "one byte more");
    // Last: the default directory it needs changes how later runs end.
    fs::create_directories(defaultConfig().parent_path());
    ASSERT_EQ(::mkfifo(defaultConfig().c_str(), 0600), 0);
    expectRun(run(send), notRegular(defaultConfig()), 1, "fifo at the default path");
}

TEST_F(NorvaneProgram, NoHomeDirectory) {
    // An empty HOME counts as no home directory. The three runs below show the order: the banner
    // for no arguments comes before the home lookup, and the lookup comes before help, so even
    // --help fails.
    env["HOME"] = "";
    expectRun(run({"-s", "-d", "4471", "-c", "hi", "-n", "ops"}), kHome, 1, "no home");
    expectRun(run({"--help"}), kHome, 1, "help without home");
    expectRun(run({}), kBanner + "\nUse 'norvane --help' to view help.\n", 1,
              "no arguments without home");
    // HOME is still empty here, so the home directory is now taken from USERPROFILE.
    env["USERPROFILE"] = home.path().string();
    expectRun(run({"-s", "-d", "4471", "-c", "hi", "-n", "ops"}), kSendStandIn, 1, "user profile");
}

// Root reads every file: as root, the program runs as "nobody", who owns the home directory.
TEST_F(NorvaneProgram, ExplicitConfigurationFileUnreadable) {
    const fs::path file = home.path() / "locked.conf";
    writeFile(file, "content=hi\n");
    fs::permissions(file, fs::perms::none);
    // Content is given in the locked file and not on the command line. The expected message is the
    // one used for a missing file, so the program does not tell the two apart.
    const Args args{"-s", "-d", "4471", "-n", "ops", "--config=" + file.string()};
    const auto user = testsupport::unprivilegedUserForRoot();
    // Comes after the file is written and locked, so the other user owns the finished tree and is
    // still stopped by the file's empty permission bits.
    if (user)
        testsupport::giveTo(*user, home.path());
    // Both branches pass the same env, so HOME is the temporary directory whichever user runs the
    // program.
    expectRun(
        user ? runChild("setpriv", testsupport::commandAs(*user, program(), args), env) : run(args),
        "Config file '" + file.string() + "' is not present\n", 1, "unreadable");
}

}  // namespace
}  // namespace norvane::testsupport
