// The SQL runner against the fixture's embedded Firebird database, run as a user runs it.
#include "FbTestServer.h"
#include "SqlRunnerRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace qorvel::sqllib;
using testing::HasSubstr;

namespace {

TEST(SqlRunnerFb, DumpsTheTableAndReportsErrors) {
    const auto& db = norvane::testsupport::embeddedFb();
    {
        auto conn = db.open();
        auto st = conn->createStatement();
        try {
            st->executeUpdate("DROP TABLE RUNNER_T");
        } catch (const qvSQLException&) {
            // Not there yet.
        }
        st->executeUpdate(
            "CREATE TABLE RUNNER_T (ID INTEGER, NAME VARCHAR(20), AMOUNT "
            "NUMERIC(9,2))");
        st->executeUpdate(
            "INSERT INTO RUNNER_T VALUES (1, 'a' || ASCII_CHAR(13) || "
            "ASCII_CHAR(10) || 'b', 12.5)");
        st->executeUpdate(
            "INSERT INTO RUNNER_T VALUES (2, 'tab' || ASCII_CHAR(9) || "
            "'\"q\"', -0.05)");
        st->executeUpdate("INSERT INTO RUNNER_T VALUES (3, NULL, NULL)");
    }
    // The child is the embedded engine's second user of the database: same root, same locks.
    std::map<std::string, std::string> env{{"FIREBIRD", db.env.at("NV_FB_ROOT")},
                                           {"FIREBIRD_LOCK", db.env.at("NV_FB_LOCK")},
                                           {"FIREBIRD_TMP", db.env.at("NV_FB_ROOT") + "/tmp"}};
    std::vector<std::string> args{db.url, db.user, "-"};
    for (auto& w : norvane::testsupport::words("SELECT ID, NAME, AMOUNT FROM RUNNER_T ORDER BY ID"))
        args.push_back(w);
    auto r = norvane::testsupport::runProgram(NV_SQL_RUNNER, args, env, "unused\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Connecting to database " + db.url + " with username " + db.user +
                         ", password ********, to run sql ' SELECT ID, NAME, AMOUNT FROM "
                         "RUNNER_T ORDER BY ID'...\n"
                         "Target created\n"
                         "Execution ok, going to dump data\n"
                         "ID|NAME|AMOUNT|\n"
                         "------------------------\n"
                         "1|a^~b|12.50|\n"
                         "2|tab*\"\"q\"\"|-0.05|\n"
                         "3|||\n");

    args.resize(3);
    for (auto& w : norvane::testsupport::words("SELECT NOPE FROM RUNNER_T"))
        args.push_back(w);
    auto bad = norvane::testsupport::runProgram(NV_SQL_RUNNER, args, env, "unused\n");
    EXPECT_EQ(bad.status, 0);
    EXPECT_THAT(bad.out,
                HasSubstr("Error:Dynamic SQL Error\nSQL error code = -206\nColumn unknown"));
    EXPECT_THAT(bad.out, HasSubstr("[codes: 335544569"));
}

}  // namespace
