/*
 * Tests the path from a language file to translated text: loading fills a language's table, a
 * lookup by id picks the entry, and parameters replace its ^1, ^2 marks. The languages are global
 * constants that hold their tables, so a table outlives the test that set it, and a test that
 * translates first installs its own. Load problems surface as diagnostics, which the tests capture
 * and search. The cleaner that prepares raw lines for such files is tested twice, as a function
 * and as a program in a child process.
 */
#include "support/ChildProcess.h"
#include "support/DiagnosticsCapture.h"
#include "support/FakeContainer.h"
#include "support/TempDir.h"

#include "commons/fw/fwSettings.h"
#include "commons/fw/vlanguage/EnVLanguage.h"
#include "commons/fw/vlanguage/VLanguageTranslatorFileCleaner.h"
#include "commons/fw/vlanguage/fwVLanguageComn.h"
#include "commons/qorvelError.h"
#include "commons/qorvelSettings.h"
#include "support/Files.h"
#include "support/Settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

using namespace qorvel::fw;
using namespace qorvel::fw::vlanguage;
using norvane::testsupport::FakeRequest;
using norvane::testsupport::FakeResponse;
using Opt = std::optional<std::string>;

const bool kSettingsWithoutFile = [] {
    norvane::testsupport::freshSettings();
    fwSettings::initByApp(false, std::nullopt);
    (void)fwSettings::getObj();
    // Holds for this whole test process. The cleaner program runs as a process of its own and does
    // not see it.
    qorvel::commons::qorvelSettings::getObj()->gShowInternalErrors = true;
    return true;
}();

void writeFile(const std::string& path, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the next line loads it. Binary mode keeps "\r\n" as written, and an existing file is
    // replaced.
    std::ofstream(path, std::ios::binary) << text;
}

using norvane::testsupport::readFile;

Opt tr(const EnVLanguage& l, int32_t id, Opt text, int32_t n = 0, Opt p1 = std::nullopt,
       Opt p2 = std::nullopt) {
    // The call takes six parameters for the text and then their count; tr sets the first two and
    // leaves the other four null. n is passed on as given and not derived from p1 and p2.
    return fwVLanguageComn::translateTextForLanguage(l, id, text, p1, p2, std::nullopt,
                                                     std::nullopt, std::nullopt, std::nullopt, n);
}

TEST(EnVLanguage, Constants) {
    const auto& list = EnVLanguage::getList();
    ASSERT_EQ(list.size(), 2u);
    // The languages are compared by address, as the list, the lookup by id and getNextLanguage
    // lead to the same constants.
    EXPECT_EQ(list[0], &EnVLanguage::English);
    EXPECT_TRUE(EnVLanguage::Arabic.getIsRTL());
    EXPECT_EQ(&EnVLanguage::English.getNextLanguage(), &EnVLanguage::Arabic);
    EXPECT_EQ(&EnVLanguage::getObjectForID(2), &EnVLanguage::Arabic);
    try {
        (void)EnVLanguage::getObjectForID(3);
        FAIL();
    } catch (const qorvel::commons::fwNoSuchEnumeratedTypeError& e) {
        EXPECT_STREQ(e.what(), "Did not find EnVLanguage for id 3");
    }
}

TEST(fwVLanguageComn, LoadsFilesAndTranslates) {
    norvane::testsupport::DiagnosticsCapture diag;
    norvane::testsupport::TempDir dir;
    const std::string file = dir.path().string() + "/ar.vlang";
    writeFile(file,
              "dropped before any id\n~1\n  first  \n\n  line  \n~\n~3\nthree ^1 and ^2\n~1\nuno\n"
              "~0\nzero\n");
    // The highest id permitted is 3 and the file uses 3, so the bound is inclusive. The table then
    // has 4 places, for ids 0 to 3.
    fwVLanguageComn::loadLanguage(EnVLanguage::Arabic, file, 3);
    const VLanguageTranslatorCache* table = EnVLanguage::Arabic.getCache();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->length(), 4u);
    // Id 1 occurs twice and the later "uno" replaces the earlier text; id 2 does not occur and has
    // no string.
    EXPECT_EQ(table->getString(1), "uno");
    EXPECT_EQ(table->getString(2), std::nullopt);
    std::string t = diag.text();
    EXPECT_NE(t.find("The vlang id 1 is being overwritten.This id is probably duplicated in the "
                     "file.The last entry with that ID will take effect"),
              std::string::npos);
    // The lone tilde is the file's sixth line and the message says 5, so that number is not a
    // count from 1 of every line.
    EXPECT_NE(
        t.find("Found only tilde in vlang file " + file + ", line 5. Ignoring this line only."),
        std::string::npos);

    // The table's "three ^1 and ^2" replaces the text passed in. With a count of 2, the null
    // second parameter is filled in as the word "null".
    EXPECT_EQ(tr(EnVLanguage::Arabic, 3, "eng ^1", 2, "A", std::nullopt), "three A and null");
    EXPECT_EQ(tr(EnVLanguage::Arabic, 2, "missing"), "missing");
    // Id 0 gives back the caller's text even though the table holds "zero" there.
    EXPECT_EQ(tr(EnVLanguage::Arabic, 0, "id zero"), "id zero");
    EXPECT_EQ(tr(EnVLanguage::English, 1, "english"), "english");
    // A null text stays null, although id 1 has a translation.
    EXPECT_EQ(tr(EnVLanguage::Arabic, 1, std::nullopt), std::nullopt);
    // Diagnostics pile up in one text, so its length now marks where the output of the next call
    // begins.
    std::string before = diag.text();
    // One parameter fills one mark: the first ^1 becomes x, while the second ^1 and the ^2 stay
    // and cause the report.
    EXPECT_EQ(tr(EnVLanguage::English, 9, "^1 ^1 ^2", 1, "x"), "x ^1 ^2");
    EXPECT_NE(
        diag.text()
            .substr(before.size())
            .find("VLANGUAGE:An unfilled param replacement point was found for text ID 9, no of "
                  "params 1"),
        std::string::npos);

    // Failed loads keep the table.
    struct Bad {
        const char* text;
        int32_t maxId;
        // Null means that the load must add no diagnostics at all, as for the file without an id
        // line.
        const char* report;
    } bad[] = {
        {"~1\na\n~2\nb\n", 1, "exceeds internal max. Not loading"},
        {"~1\na\n~x\n", 10, "Ignoring file"},
        {"~1 2\na\n", 10, "Stopping processing of vlang file"},
        {"no id line\n", 10, nullptr},
    };
    for (const auto& b : bad) {
        writeFile(file, b.text);
        before = diag.text();
        fwVLanguageComn::loadLanguage(EnVLanguage::Arabic, file, b.maxId);
        // The same address shows that the earlier table is still in place. In the first case id 1
        // is within the maximum of 1, but id 2 is not, and the whole file is refused.
        EXPECT_EQ(EnVLanguage::Arabic.getCache(), table) << b.text;
        std::string added = diag.text().substr(before.size());
        if (b.report)
            EXPECT_NE(added.find(b.report), std::string::npos) << added;
        else
            EXPECT_EQ(added, "");
    }
    fwVLanguageComn::loadLanguage(EnVLanguage::Arabic, dir.path().string() + "/absent", 10);
    EXPECT_NE(diag.text().find("Unable to load vlang file " + dir.path().string() + "/absent:"),
              std::string::npos);
    writeFile(file, "~0\nnothing\n");
    fwVLanguageComn::loadLanguage(EnVLanguage::Arabic, file, 10);
    // The load succeeded and installed another table, so the old pointer is merely compared here
    // and must not be read any more.
    ASSERT_NE(EnVLanguage::Arabic.getCache(), table);
    // The length follows the highest id found, 0, and not the permitted maximum of 10.
    EXPECT_EQ(EnVLanguage::Arabic.getCache()->length(), 1u);
}

TEST(fwVLanguageComn, SessionLanguageCaptionsAndFormats) {
    FakeRequest req;
    FakeResponse res;
    fwBrowserLink link(&req, &res, false, "P");
    EXPECT_EQ(&fwVLanguageComn::getVLanguage(link), &EnVLanguage::English);
    fwVLanguageComn::setVLanguage(link, EnVLanguage::Arabic);
    EXPECT_EQ(&fwVLanguageComn::getVLanguage(link), &EnVLanguage::Arabic);
    // The choice is stored in the session under this key, so it belongs to one visitor and not to
    // the program.
    EXPECT_TRUE(req.session->attrs.count("KCOH_fwVLanguageComn_gVLanguageOH"));
    auto table = std::make_unique<VLanguageTranslatorCache>(5);
    table->setString(5, "khamsa");
    // A table made for 5 accepts id 5 and throws for 6: the constructor takes the highest id, not
    // a number of places.
    EXPECT_THROW(table->setString(6, "x"), std::out_of_range);
    // The language takes ownership and table is null afterwards. This also replaces whatever table
    // an earlier test left behind, so the order of the tests does not matter.
    EnVLanguage::Arabic.setCache(std::move(table));
    qorvel::fw::vcomp::fwCaption caption(5, "five");
    EXPECT_EQ(fwVLanguageComn::translateTextForLanguage(link, &caption), "khamsa");
    qorvel::fw::vcomp::fwCaption noText(5, std::nullopt);
    EXPECT_EQ(fwVLanguageComn::translateTextForLanguage(link, &noText), std::nullopt);
    EXPECT_EQ(fwVLanguageComn::translateTextForLanguage(link, nullptr), std::nullopt);
    EXPECT_EQ(fwVLanguageComn::fmt(2.5), "2.5");
    EXPECT_EQ(fwVLanguageComn::fmt(3.0), "3");
    // At most four decimals, rounded: 0.123456 becomes 0.1235, while trailing zeros and a bare
    // point are dropped, as in 3.0 to "3".
    EXPECT_EQ(fwVLanguageComn::fmt(0.123456), "0.1235");
    EXPECT_EQ(fwVLanguageComn::fmt(0.5f), "0.5");
    EXPECT_EQ(fwVLanguageComn::fmt(int64_t{-7}), "-7");
}

TEST(VLanguageTranslatorFileCleaner, CleansLines) {
    qorvel::commons::StringList in;
    for (const char* line : {"+\"Hello\"", "\"Hello\"+", "\"Hello \" +", "+ \"quoted\"", "end\\\"",
                             "\"", "  ~7  ", "", "   "})
        in.add(std::string(line));
    // Nine lines go in and seven come out, because the empty and the blank line are dropped while
    // the lone quote stays as an empty line. A quote goes when it touches the line's end or the
    // plus sign; a space between them, as in "Hello " +, saves it, and so does a backslash before
    // it.
    qorvel::commons::StringList out = VLanguageTranslatorFileCleaner::cleanSL(in);
    std::vector<std::string> expected{"Hello",   "Hello", "Hello \"", "\"quoted",
                                      "end\\\"", "",      "~7"};
    ASSERT_EQ(out.count(), static_cast<int32_t>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(out.item(static_cast<int32_t>(i)), expected[i]) << i;
}

struct CleanerRun {
    int status;
    std::string out;
};

CleanerRun runCleaner(const std::vector<std::string>& args) {
    // The child's error stream goes to the test's own, so out holds what the program printed to
    // standard output.
    const auto r =
        norvane::testsupport::runChild({.program = CLEANER_PATH,
                                        .args = args,
                                        .inheritEnvironment = true,
                                        .stderrTo = norvane::testsupport::ChildStderr::Inherit});
    return {r.status, r.out};
}

// The first and last lines are the tool's own; internal-error lines (printed by default) between.
void expectLines(const CleanerRun& run, const std::string& in, const std::string& report, bool ok) {
    const std::string first = "Cleaning file " + in + "'\n";
    const std::string last = ok ? "Clean ok\n" : "Clean NOT ok\n";
    // rfind with position 0 looks only at the start of the text, so this is a test for a prefix.
    EXPECT_EQ(run.out.rfind(first, 0), 0u) << run.out;
    // Guards the next line: with a shorter output the subtraction would wrap around and substr
    // would throw.
    ASSERT_GE(run.out.size(), last.size());
    EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last) << run.out;
    EXPECT_NE(run.out.find("INTERNALERROR:" + report), std::string::npos) << run.out;
    EXPECT_EQ(run.status, ok ? 0 : 1);
}

TEST(VLanguageTranslatorFileCleaner, ProgramWritesExclusively) {
    norvane::testsupport::TempDir dir;
    const std::string in = dir.path().string() + "/raw.txt";
    const std::string out = dir.path().string() + "/clean.vlang";
    writeFile(in, "~1\r\n+\"Hello\"+\r\n\r\n~2\n\"Bye \" +\n");
    CleanerRun ok = runCleaner({in, out});
    // The output is compared whole, so a good run must print no internal error between its two
    // lines.
    EXPECT_EQ(ok.out, "Cleaning file " + in + "'\nClean ok\n");
    EXPECT_EQ(ok.status, 0);
    // An empty line is put before each id line, the first included; carriage returns and the
    // input's own blank line are gone.
    EXPECT_EQ(readFile(out), "\n~1\nHello\n\n~2\nBye \"\n");

    // An existing file, a link to a file and a dangling link are never touched.
    const std::string target = dir.path().string() + "/target";
    writeFile(target, "keep");
    const std::string link = dir.path().string() + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string dangling = dir.path().string() + "/dangling";
    ASSERT_EQ(symlink((dir.path().string() + "/nowhere").c_str(), dangling.c_str()), 0);
    // The first path is the output of the good run above, so that run must come first for the file
    // to exist.
    for (const std::string& path : {out, link, dangling}) {
        CleanerRun refused = runCleaner({in, path});
        expectLines(refused, in, "Output file already exists; not saving.", false);
    }
    EXPECT_EQ(readFile(target), "keep");
    struct stat st;
    // stat follows links, so it would succeed if the program had written through the dangling one.
    EXPECT_NE(stat((dir.path().string() + "/nowhere").c_str(), &st), 0);
    CleanerRun missing = runCleaner({dir.path().string() + "/none", dir.path().string() + "/x"});
    expectLines(missing, dir.path().string() + "/none",
                "Unable to load vlang file " + dir.path().string() + "/none:", false);
    // An unreadable input must not leave an empty output file behind.
    EXPECT_NE(stat((dir.path().string() + "/x").c_str(), &st), 0);
}

}  // namespace
