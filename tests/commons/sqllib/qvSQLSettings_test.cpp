/*
 * Checks how the SQL settings object is built from defaults and a key=value file, and how setting
 * texts are converted. initByApp makes the next getObj build a new object, which later calls
 * share; with false no file is read, with true the named one is, and without initByApp the default
 * file is tried. A file with connection keys also yields a connection target, which becomes the
 * process default only if there is none yet. Cases that depend on untouched process state run in a
 * child process and report through its exit code.
 */
#include "commons/sqllib/qvSQLSettings.h"

#include "commons/qorvelSettings.h"
#include "support/DiagnosticsCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace qorvel::sqllib;

namespace {

// Process-wide state: the cases that need a fresh process re-run the binary for themselves.
void freshProcess() {
    // Needed wherever the outcome depends on whether initByApp was called or a default target was
    // created earlier in the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
}

// The state expected both when no file is read and when the named file cannot be found, so a
// failed load must leave every value here untouched.
void expectDefaults(const qvSQLSettings& s) {
    EXPECT_FALSE(s.getDBConnectionString().has_value());
    EXPECT_FALSE(s.getDBUsername().has_value());
    EXPECT_FALSE(s.isDBPasswordGiven());
    EXPECT_EQ(s.getConfigFileCreatedConnectionTarget(), nullptr);
    EXPECT_TRUE(s.gDBConnectionsToHoldCreationInfo);
    EXPECT_TRUE(s.gDBConnectionsMaintainBacklinks);
    EXPECT_TRUE(s.gOutputDBConnectionCreationStackTracesOnConnectionCreationError);
    // The MS fields are milliseconds: 3600000 is one hour, 180000 three minutes and 900000 a
    // quarter of an hour.
    EXPECT_EQ(s.gDumpDBConnectionDistinctInfoEveryMS, 3600000);
    EXPECT_EQ(s.gDBConnectionGetRetryWaitTimeMS, 5000);
    EXPECT_FALSE(s.gPoolCheckOracleConnectionsBeforeUse);
    EXPECT_EQ(s.gPoolCheckOracleConnectionsIfIdleForMS, 180000);
    EXPECT_FALSE(s.gDebugDisplayAllSqls);
    EXPECT_EQ(s.gDriverClassName, "oracle.jdbc.driver.OracleDriver");
    // The default kind agrees with the default driver class on the line above.
    EXPECT_EQ(s.getDatabaseType(), &qvDatabaseType::Oracle);
    EXPECT_DOUBLE_EQ(s.gMaxPercentageOfDBConnectionsToBeIdle, 0.3);
    EXPECT_EQ(s.gDurationDuringWhichConnectionsShouldRemainIdleForCleanupMS, 900000);
    EXPECT_EQ(s.gTakeDBConnectionCleanupStatsEveryMS, 10000);
    EXPECT_EQ(s.gDumpDBConnectionOwnersWhoDontReturnEveryMS, 600000);
}

TEST(SqlSettings, ClientStartUpGivesDefaultsAndReadsNothing) {
    norvane::testsupport::DiagnosticsCapture cap;
    // Gives the library settings a known object first, so that the SQL initByApp below has
    // something to replace.
    qorvel::commons::qorvelSettings::initByApp(false, std::nullopt);
    auto before = qorvel::commons::qorvelSettings::getObj();
    qvSQLSettings::initByApp(false, std::nullopt);
    auto s = qvSQLSettings::getObj();
    ASSERT_NE(s, nullptr);
    expectDefaults(*s);
    EXPECT_EQ(qvSQLSettings::getObj(), s);
    // The library settings were dropped and are built anew.
    EXPECT_NE(qorvel::commons::qorvelSettings::getObj(), before);
    // No diagnostic output shows that no file was looked for: a missing one would have been
    // reported.
    EXPECT_EQ(cap.text(), "");
}

TEST(SqlSettings, WithoutInitByAppReadsTheDefaultFileOnce) {
    // The expected message exists only when the default file is missing, so a machine that has one
    // cannot run this case.
    if (std::filesystem::exists(qvSQLSettings::DEFAULT_CONF_FILE))
        GTEST_SKIP() << "a real settings file exists";
    freshProcess();
    // The message must be found once and not a second time from the next position on: two getObj
    // calls make one load attempt. The failed load still yields a usable object, without a
    // connection target.
    EXPECT_EXIT(
        {
            norvane::testsupport::DiagnosticsCapture cap;
            auto s = qvSQLSettings::getObj();
            auto again = qvSQLSettings::getObj();
            const std::string want = std::string("[") + norvane::testsupport::kFixedStamp +
                                     "] INTERNALERROR:Error loading qvSQLSettings:Settings file "
                                     "/qorvel/qorvel.conf not found\n";
            // The library settings report their own missing file on another line.
            const std::string text = cap.text();
            const size_t at = text.find(want);
            const bool once =
                at != std::string::npos && text.find(want, at + 1) == std::string::npos;
            std::exit(s == again && once && !s->getConfigFileCreatedConnectionTarget() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SqlSettings, MissingNamedFileIsReported) {
    norvane::testsupport::DiagnosticsCapture cap;
    // A missing file does not make initByApp or getObj throw; it shows only in the diagnostics,
    // and the defaults stay in force.
    qvSQLSettings::initByApp(true, std::string("/nonexistent/qv.conf"));
    auto s = qvSQLSettings::getObj();
    expectDefaults(*s);
    EXPECT_NE(
        cap.text().find(
            "INTERNALERROR:Error loading qvSQLSettings from /nonexistent/qv.conf:Settings file "
            "/nonexistent/qv.conf not found"),
        std::string::npos);
    // Puts the process back to start-up without a file, so that later tests do not depend on the
    // missing path.
    qvSQLSettings::initByApp(false, std::nullopt);
}

TEST(SqlSettings, KeysTrimAndCase) {
    freshProcess();
    // Lines take effect in file order, so "later" replaces "scott" as user name. Only the first
    // equals sign separates key from value, which keeps "?a=b" in the connection string. Comments,
    // lines without an equals sign and unknown keys are passed over silently. An empty driver
    // class and the unknown kind "nosuchkind" leave the earlier values, while an empty password
    // counts as given. The text "on" is not a true value and switches its flag off.
    EXPECT_EXIT(
        {
            norvane::testsupport::DiagnosticsCapture cap;
            norvane::testsupport::TempDir dir;
            const std::string path =
                dir.file("qv.conf",
                         "  # comment = ignored\r\n"
                         "dbpassword =\r\n"
                         "DBUserName= scott \n"
                         "DBDRIVERCLASSNAME=\n"
                         "no equals sign here\n"
                         "UnknownKey=1\n"
                         "DBConnectionsMaintainBacklinks = Y\n"
                         "DBConnectionsToHoldCreationInfo=false\n"
                         "OutputDBConnectionCreationStackTracesOnConnectionCreationError=on\n"
                         "PoolCheckOracleConnectionsBeforeUse=yes\n"
                         "DatabaseType = postgres\n"
                         "dbconnectionstring = jdbc:postgresql://127.0.0.1/db?a=b \n"
                         "DBUSERNAME=later\n"
                         "DatabaseType=nosuchkind\n");
            qvSQLSettings::initByApp(true, path);
            auto s = qvSQLSettings::getObj();
            int fails = 0;
            auto check = [&](bool ok, int code) {
                // Failed codes are strung together in base 100: 5 and then 12 give 512. Only the
                // low eight bits of an exit status survive, and those of 512 are 0, which would
                // pass for success. The exit below therefore caps the sum at 99: a single failure
                // shows its own code, several show 99.
                if (!ok)
                    fails = fails * 100 + code;
            };
            check(s->getDBConnectionString() == "jdbc:postgresql://127.0.0.1/db?a=b", 1);
            check(s->getDBUsername() == "later", 2);
            check(s->isDBPasswordGiven(), 3);
            check(s->gDriverClassName == "oracle.jdbc.driver.OracleDriver", 4);
            check(s->gDBConnectionsMaintainBacklinks, 5);
            check(!s->gDBConnectionsToHoldCreationInfo, 6);
            check(!s->gOutputDBConnectionCreationStackTracesOnConnectionCreationError, 7);
            check(s->gPoolCheckOracleConnectionsBeforeUse, 8);
            check(s->getDatabaseType() == &qvDatabaseType::Postgres, 9);
            auto t = s->getConfigFileCreatedConnectionTarget();
            check(t != nullptr, 10);
            if (t) {
                // The name comes from the settings code; no key in the file sets it.
                check(t->getName() == "Sql DB Connection", 11);
                check(t->getUserName() == "scott", 12);  // built when the connection string came
                check(t->getPassword() == "", 13);
                check(t->getDatabaseType() == &qvDatabaseType::Postgres, 14);
                // Holds because the fresh process had no target before this one.
                check(qvSQLConnectionTarget::getDefaultConnection() == t, 15);
            }
            check(cap.text().empty(), 16);
            std::exit(fails > 99 ? 99 : fails);
        },
        ::testing::ExitedWithCode(0), "");
}

// The program creates its target before the settings are loaded, so the file's target must exist
// beside it without taking over as default.
TEST(SqlSettings, ProgramTargetStaysDefault) {
    freshProcess();
    EXPECT_EXIT(
        {
            auto mine = qvSQLConnectionTarget::create(std::string("mine"), std::string("c"),
                                                      std::string("u"), std::string("p"),
                                                      &qvDatabaseType::Firebird);
            norvane::testsupport::TempDir dir;
            const std::string path = dir.file(
                "qv.conf",
                "DBCONNECTIONSTRING=x\nDBUSERNAME=u\nDBPASSWORD=p\nDatabaseType=MSSQLServer\n");
            qvSQLSettings::initByApp(true, path);
            auto s = qvSQLSettings::getObj();
            auto t = s->getConfigFileCreatedConnectionTarget();
            // A kind named after the connection keys reaches the file's target.
            std::exit(t && t != mine && qvSQLConnectionTarget::getDefaultConnection() == mine &&
                              t->getDatabaseType() == &qvDatabaseType::MSSQLServer
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SqlSettings, InitByAppDropsProgramChanges) {
    norvane::testsupport::TempDir dir;
    const std::string path = dir.file("qv.conf", "DBConnectionsToHoldCreationInfo=false\n");
    // Starts from an object without file values, whatever earlier tests left behind.
    qvSQLSettings::initByApp(false, std::nullopt);
    auto old = qvSQLSettings::getObj();
    old->gDebugDisplayAllSqls = true;
    qvSQLSettings::initByApp(true, path);
    auto fresh = qvSQLSettings::getObj();
    // The old object is still held here, so the new one cannot have been given the same address
    // and the comparison is meaningful.
    EXPECT_NE(fresh, old);
    EXPECT_FALSE(fresh->gDBConnectionsToHoldCreationInfo);
    EXPECT_FALSE(fresh->gDebugDisplayAllSqls);
    EXPECT_TRUE(old->gDebugDisplayAllSqls);  // a dropped object stays valid for its holders
    // Later tests in this process must not see this file's values.
    qvSQLSettings::initByApp(false, std::nullopt);
}

TEST(SqlSettings, ConcurrentGetObjSeesOneObject) {
    // Drops the current object, so that the four threads compete to build the new one instead of
    // merely reading a finished one.
    qvSQLSettings::initByApp(false, std::nullopt);
    // Each thread writes a slot of its own, so the array needs no lock; the joins make the writes
    // visible before the slots are compared.
    std::shared_ptr<qvSQLSettings> got[4];
    std::vector<std::thread> threads;
    for (auto& g : got)
        threads.emplace_back([&g] { g = qvSQLSettings::getObj(); });
    for (auto& t : threads)
        t.join();
    for (auto& g : got)
        EXPECT_EQ(g, got[0]);
}

TEST(SqlSettings, Converters) {
    for (const char* t : {"true", "T", "yes", "Y", "TRUE", "yEs"})
        EXPECT_TRUE(qvSQLSettings::SettingToBoolean(t)) << t;
    // Neither "1" nor "on" counts as true, and the converter does not trim: " y" is false although
    // "Y" is true.
    for (const char* t : {"", "1", "on", "false", "n", " y"})
        EXPECT_FALSE(qvSQLSettings::SettingToBoolean(t)) << t;
    EXPECT_EQ(qvSQLSettings::SettingToInt("-42"), -42);
    EXPECT_EQ(qvSQLSettings::SettingToInt("+7"), 7);
    // A text that is not wholly an integer throws, as do a doubled sign, a leading blank and
    // 99999999999, which does not fit in 32 bits.
    for (const char* t : {"", "x", "1.5", "99999999999", "+-1", " 1"})
        EXPECT_ANY_THROW(qvSQLSettings::SettingToInt(t)) << t;
    // Unlike the integer converter, this one accepts blanks around the number.
    EXPECT_FLOAT_EQ(qvSQLSettings::SettingToFloat(" 2.5 "), 2.5f);
    EXPECT_ANY_THROW(qvSQLSettings::SettingToFloat("abc"));
    EXPECT_ANY_THROW(qvSQLSettings::SettingToFloat(""));
}

}  // namespace
