/*
 * Checks how the library settings are created, loaded, replaced and re-read. Calling initByApp
 * drops the current instance and notes whether and from where to load; the next getObj creates the
 * new one and reads the file. Load failures and malformed lines are reported through the
 * diagnostics, which the tests capture and compare, and the instance then keeps its defaults.
 * Later calls return the same object until initByApp is called again.
 */
#include "support/DiagnosticsCapture.h"
#include "support/TempDir.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

using namespace qorvel::commons;
using norvane::testsupport::ierrLine;

namespace {

struct SettingsCase {
    const char* name;
    const char* content;
    int32_t nodeId;
    const char* report;  // the line after "Error reading settings line:", or null
};

// A node id of 0 is the default and shows that no line was accepted. Keys match in any letter
// case, and a line is split at its first "=", so "NodeID==5" has the value "=5" and is refused. A
// "#" starts a comment only at the beginning of the trimmed line. Unknown keys and lines without
// "=" are skipped without a report, and 2147483648 is one more than a 32-bit int can hold.
const SettingsCase kSettingsCases[] = {
    {"lower-case key with blanks", "nodeid = 42", 42, nullptr},
    {"upper-case key, plus sign", "NODEID=+7", 7, nullptr},
    {"negative", "NodeID=-3", -3, nullptr},
    {"smallest int", "NodeID=-2147483648", -2147483648, nullptr},
    {"comment holding a key", "  # NodeID=5", 0, nullptr},
    {"blank and remark after value", "NodeID=5 remark", 0, "NodeID=5 remark"},
    {"no value", "NodeID=", 0, "NodeID="},
    {"value starting with =", "NodeID==5", 0, "NodeID==5"},
    {"too large", "NodeID=2147483648", 0, "NodeID=2147483648"},
    {"later line wins", "NodeID=1\nNodeID=2", 2, nullptr},
    {"later malformed line keeps earlier", "NodeID=1\nNodeID=x", 1, "NodeID=x"},
    {"ignored lines", "foo\n=5\nSQLHOST=db\nFWKEY = 1\n", 0, nullptr},
    {"hash inside a key is text", "a#NodeID=4", 0, nullptr},
    {"CR LF ends, empty and tab lines", "\t\r\n\r\nNodeID=9\r\n\t\t\r\n", 9, nullptr},
    {"bare CR ends", "x=1\rNodeID=8\r\r", 8, nullptr},
    {"bare LF ends, no final end", "\n\nNodeID=6", 6, nullptr},
    {"trimmed line and value", " \t NodeID = 11 \t\x01", 11, nullptr},
};

class SettingsFile : public ::testing::TestWithParam<SettingsCase> {};

}  // namespace

TEST_P(SettingsFile, AppliesLinesAndReportsBadOnes) {
    const SettingsCase& c = GetParam();
    norvane::testsupport::DiagnosticsCapture capture;
    norvane::testsupport::TempDir dir;
    std::string path = dir.file("qorvel.conf", c.content);
    // This only records the path; the file is read by the getObj call that follows, so the capture
    // has to exist before that.
    qorvelSettings::initByApp(true, path);
    auto s = qorvelSettings::getObj();
    EXPECT_EQ(s->gNodeID.load(), c.nodeId) << c.name;
    std::string expected =
        c.report ? ierrLine(std::string("Error reading settings line:") + c.report) : "";
    // Comparing the complete text also proves that accepted and ignored lines print nothing.
    EXPECT_EQ(capture.text(), expected) << c.name;
}

// The cases are named by index because test names may not contain the blanks and signs of the
// descriptive names, which appear in the failure messages instead.
INSTANTIATE_TEST_SUITE_P(Lines, SettingsFile, ::testing::ValuesIn(kSettingsCases),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(qorvelSettings, LoadFailuresAreReportedOnce) {
    norvane::testsupport::DiagnosticsCapture capture;
    norvane::testsupport::TempDir dir;
    struct Case {
        std::string path;
        std::string report;
    };
    std::string missing = (dir.path() / "missing.conf").string();
    std::string directory = dir.path().string();
    // A directory and an empty path give the same "not found" text as a missing file. Only a file
    // that opens and then fails on reading gives the I/O message.
    const Case cases[] = {
        {missing,
         "Error loading settings from " + missing + ":Settings file " + missing + " not found"},
        {directory,
         "Error loading settings from " + directory + ":Settings file " + directory + " not found"},
        {"", "Error loading settings from :Settings file  not found"},
        // Reading the first page of one's own memory fails with an I/O error after a good open.
        {"/proc/self/mem",
         "Error loading settings from /proc/self/mem:"
         "Error in qorvelSettings.initialize, with message:Input/output error"},
    };
    for (const auto& c : cases) {
        capture.clear();
        qorvelSettings::initByApp(true, c.path);
        auto s = qorvelSettings::getObj();
        // A failed load still yields an instance, with the default values.
        EXPECT_EQ(s->gNodeID.load(), 0);
        // The second call must return the existing instance without trying the file again, so the
        // text still holds a single report.
        qorvelSettings::getObj();
        EXPECT_EQ(capture.text(), ierrLine(c.report)) << c.path;
    }
}

TEST(qorvelSettings, InstancesAreDroppedButStayValid) {
    norvane::testsupport::DiagnosticsCapture capture;
    qorvelSettings::initByApp(false, std::nullopt);
    auto first = qorvelSettings::getObj();
    EXPECT_EQ(first, qorvelSettings::getObj());
    EXPECT_EQ(&qorvelSettings::current(), first.get());
    // Values that differ from the defaults show later that the old and the new instance share no
    // state.
    first->gShowDebugMessages = true;
    first->gNodeID = 5;

    qorvelSettings::initByApp(false, std::nullopt);
    auto second = qorvelSettings::getObj();
    // The first instance is still held, so the second cannot have been given its address by
    // chance.
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->gShowDebugMessages.load());  // the old one is still usable
    EXPECT_EQ(first->gNodeID.load(), 5);

    // Changes made to the dropped instance do not carry over: the new one starts with debug
    // messages off, internal errors on and both numbers at 0.
    EXPECT_FALSE(second->gShowDebugMessages.load());
    EXPECT_TRUE(second->gShowInternalErrors.load());
    EXPECT_EQ(second->gNodeID.load(), 0);
    EXPECT_EQ(second->gForceGCEveryMS.load(), 0);
    ASSERT_TRUE(second->gDefaultUserDisplayTimeZone);
    // The default display zone lies three hours ahead of UTC, 10800000 ms, all year round.
    EXPECT_EQ(second->gDefaultUserDisplayTimeZone->getRawOffset(), 3 * 3600 * 1000);
    EXPECT_FALSE(second->gDefaultUserDisplayTimeZone->useDaylightTime());
    EXPECT_EQ(capture.text(), "");  // nothing read, nothing printed
}

TEST(qorvelSettings, ClientStartupSequenceLeavesBothSwitchesOn) {
    norvane::testsupport::DiagnosticsCapture capture;
    qorvelSettings::initByApp(false, std::nullopt);
    qorvelSettings::getObj();
    // The SQL settings re-initialise the library settings with the same arguments.
    qorvelSettings::initByApp(false, std::nullopt);
    // The switches are set after the last initByApp, because each such call drops the instance
    // together with whatever was set on it.
    qorvelSettings::getObj()->gShowInternalErrors = true;
    qorvelSettings::getObj()->gShowDebugMessages = true;
    auto s = qorvelSettings::getObj();
    EXPECT_TRUE(s->gShowInternalErrors.load());
    EXPECT_TRUE(s->gShowDebugMessages.load());
    EXPECT_EQ(capture.text(), "");
    // The debug line proves that the diagnostics read the switch from the same instance that was
    // changed here.
    qorvelComn::debugMessage("shown");
    EXPECT_EQ(capture.text(), std::string(norvane::testsupport::kFixedStamp) + " DEBUG:shown\n");
}

TEST(qorvelSettings, LoadWithoutPathIsAProgrammingError) {
    norvane::testsupport::DiagnosticsCapture capture;
    qorvelSettings::initByApp(true, std::nullopt);
    // Asking for a load without giving a path raises on first use, where the load takes place, and
    // not in initByApp.
    EXPECT_THROW(qorvelSettings::getObj(), std::invalid_argument);
    // The failed call has nevertheless published an instance with default values, so further calls
    // return it and do not raise again.
    auto published = qorvelSettings::getObj();
    EXPECT_EQ(published, qorvelSettings::getObj());
    EXPECT_EQ(published->gNodeID.load(), 0);
}

TEST(qorvelSettings, SelfInitializeRereadsTheDefaultFile) {
    // The expected message is about the file's absence, so the test means nothing on a machine
    // that has it.
    if (std::filesystem::exists(qorvelSettings::DEFAULT_CONF_FILE))
        GTEST_SKIP() << "machine has the file";
    qorvelSettings::initByApp(false, std::nullopt);
    // Re-reading returns its failure in the result instead of raising it or writing a report.
    FnResult r = qorvelSettings::getObj()->selfInitialize();
    EXPECT_FALSE(r.gOk);
    EXPECT_EQ(r.getErrorString(), "Setup Error:Settings file /qorvel/qorvel.conf not found");
}

// A fresh process that never called initByApp reads the default file and reports its absence
// before the line that caused the creation.
TEST(qorvelSettingsDeathTest, DefaultFileAbsenceIsReported) {
    if (std::filesystem::exists(qorvelSettings::DEFAULT_CONF_FILE))
        GTEST_SKIP() << "machine has the file";
    // The threadsafe style runs the test program anew for the child, so no settings instance from
    // earlier tests exists there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The captured text lives in the child's memory, so the child does the comparison and passes
    // the verdict on as its exit code.
    EXPECT_EXIT(
        {
            norvane::testsupport::DiagnosticsCapture capture;
            qorvelComn::debugMessage("switched off, causes the creation");
            qorvelComn::ierr("after");
            std::string expected =
                ierrLine(
                    "Error loading qorvelSettings:Settings file /qorvel/qorvel.conf not found") +
                ierrLine("after");
            std::_Exit(capture.text() == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
