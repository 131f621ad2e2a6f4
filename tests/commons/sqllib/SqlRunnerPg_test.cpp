// The SQL runner and the PostgreSQL exerciser against the fixture's PostgreSQL server, run as
// a user runs them.
#include "commons/sqllib/pg/qvPgDriver.h"
#include "commons/sqllib/qvSQLText.h"

#include "SqlRunnerRun.h"
#include "support/PgTestServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

using namespace qorvel::sqllib;
using testing::HasSubstr;
using testing::Not;

namespace {

class SqlRunnerPgTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        pg::registerPostgresDriver();
        qvSQLDriverManager::loadDriver(pg::POSTGRES_DRIVER_CLASS);
        auto conn = norvane::testsupport::fixtureServer().open();
        auto st = conn->createStatement();
        for (const char* sql :
             {"DROP TABLE IF EXISTS runner_t", "CREATE TABLE runner_t (id int, name text)",
              "INSERT INTO runner_t VALUES (1, 'a' || chr(13) || chr(10) || 'b'), "
              "(2, 'tab' || chr(9) || 'x\"q\"' || chr(127)), (3, NULL), (4, 'é€')",
              "DROP TABLE IF EXISTS test", "CREATE TABLE test (code varchar, name varchar)",
              "INSERT INTO test VALUES ('1', 'mon'), ('2', 'tue')", "DROP SEQUENCE IF EXISTS myseq",
              "CREATE SEQUENCE myseq START 41"})
            st->executeUpdate(sql);
    }
    const norvane::testsupport::PgServer& pg() const {
        return norvane::testsupport::fixtureServer();
    }
    norvane::testsupport::ProgramRun runner(const std::string& url, const std::string& password,
                                            const std::string& sql,
                                            const std::string& stdinText = {},
                                            std::map<std::string, std::string> env = {}) {
        std::vector<std::string> args{url, pg().user, password};
        for (auto& w : norvane::testsupport::words(sql))
            args.push_back(w);
        return norvane::testsupport::runProgram(NV_SQL_RUNNER, args, std::move(env), stdinText);
    }
};

TEST_F(SqlRunnerPgTest, TooFewArgumentsPrintTheUsage) {
    auto r = norvane::testsupport::runProgram(NV_SQL_RUNNER, {"a", "b", "c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.rawOut,
              "Insufficient arguments\n"
              "Syntax: qvTargettedSqlRunner connstring username password sql...\n"
              "Connection string sample is   jdbc:oracle:thin:@dbhost:1521:ORCL\n");
}

TEST_F(SqlRunnerPgTest, DumpsTheTableWithControlCharactersShown) {
    // The password comes on standard input: neither the arguments nor the output hold it.
    auto r =
        runner(pg().url(), "-", "select id, name from runner_t order by id", pg().password + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Connecting to database " + pg().url() + " with username " + pg().user +
                         ", password ********, to run sql ' select id, name from runner_t order "
                         "by id'...\n"
                         "Target created\n"
                         "Execution ok, going to dump data\n"
                         "id|name|\n"
                         "------------------------\n"
                         "1|a^~b|\n"
                         "2|tab*x\"\"q\"\"*|\n"
                         "3||\n"
                         "4|é€|\n");
    EXPECT_THAT(r.rawOut, Not(HasSubstr(pg().password)));

    auto fromEnv =
        runner(pg().url(), "-", "select 1 as one", "", {{"QV_SQL_PASSWORD", pg().password}});
    EXPECT_THAT(fromEnv.out, HasSubstr("one|\n------------------------\n1|\n"));
    EXPECT_THAT(fromEnv.rawOut, Not(HasSubstr(pg().password)));
}

TEST_F(SqlRunnerPgTest, ErrorsAreReportedWithStatusZero) {
    auto r = runner(pg().url(), pg().password, "select nope from runner_t");
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, Not(HasSubstr("Execution ok")));
    EXPECT_THAT(r.out, HasSubstr("Error:column \"nope\" does not exist\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("------")));
    EXPECT_THAT(r.out, Not(HasSubstr(pg().password)));

    // Passwords inside the connection string are masked when it is printed back.
    for (const char* url : {"jdbc:postgresql://nvtest:hunter2@127.0.0.1:1/x",
                            "jdbc:postgresql://127.0.0.1:1/x?password=hunter2&sslmode=disable"}) {
        auto masked = runner(url, "pw", "select 1");
        EXPECT_EQ(masked.status, 0);
        EXPECT_THAT(masked.rawOut, Not(HasSubstr("hunter2"))) << masked.rawOut;
        EXPECT_THAT(masked.out, HasSubstr("********"));
        EXPECT_THAT(masked.out, HasSubstr("Error:"));
    }
    // A percent-encoded password is masked as written and as decoded; the user info never
    // reaches the host name.
    for (const char* password : {"p%40ss", "p%3Ass", "p%25ss"}) {
        const std::string decoded = percentDecode(password, false);
        auto r = runner("jdbc:postgresql://nvtest:" + std::string(password) + "@127.0.0.1:1/x",
                        "pw", "select 1");
        EXPECT_EQ(r.status, 0);
        EXPECT_THAT(r.rawOut, Not(HasSubstr(password))) << r.rawOut;
        EXPECT_THAT(r.rawOut, Not(HasSubstr(decoded))) << r.rawOut;
        EXPECT_THAT(r.out, HasSubstr("Error:connection to server at \"127.0.0.1\", port 1 failed"));
    }
    // The decoded password opens the fixture's database.
    std::string encoded;
    for (unsigned char c : pg().password) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        encoded += hex;
    }
    auto ok = runner("jdbc:postgresql://" + pg().user + ":" + encoded + "@" + pg().host + ":" +
                         pg().port + "/" + pg().database,
                     "wrong", "select 1 as one");
    EXPECT_THAT(ok.out, HasSubstr("one|\n------------------------\n1|\n"));
    EXPECT_THAT(ok.rawOut, Not(HasSubstr(pg().password)));
}

// Every URL form the driver takes reaches the database; a "+" in the database name is a plus.
TEST_F(SqlRunnerPgTest, UrlFormsOfTheDriverReachTheirDatabase) {
    const std::string plusDb = "nv+plus";
    auto conn = pg().open();
    auto st = conn->createStatement();
    st->executeUpdate("DROP DATABASE IF EXISTS \"" + plusDb + "\"");
    st->executeUpdate("CREATE DATABASE \"" + plusDb + "\"");
    const std::string server = "//" + pg().host + ":" + pg().port + "/";
    const struct {
        std::string url;
        std::string database;
    } cases[] = {
        {"jdbc:postgresql:" + server + pg().database, pg().database},
        {"postgresql:" + server + pg().database, pg().database},
        {"postgres:" + server + pg().database, pg().database},
        {"jdbc:postgresql:" + server + plusDb, plusDb},
        {"postgresql:" + server + "nv%2Bplus", plusDb},
    };
    for (const auto& c : cases) {
        auto r = runner(c.url, pg().password, "select current_database() as db");
        EXPECT_EQ(r.status, 0);
        EXPECT_THAT(r.out, HasSubstr("db|\n------------------------\n" + c.database + "|\n"))
            << c.url << "\n"
            << r.rawOut;
    }
    st->executeUpdate("DROP DATABASE IF EXISTS \"" + plusDb + "\"");
}

// A password too short to be told from other text is masked where it stands in the connection
// string, and nowhere else; a longer one wherever it is written, each occurrence once.
TEST_F(SqlRunnerPgTest, ShortPasswordsAreMaskedOnlyWhereTheyStand) {
    const std::string refused = "Error:connection to server at \"127.0.0.1\", port 1 failed";
    const struct {
        std::string url, password, urlShown, sqlShown, error;
    } cases[] = {
        {"jdbc:postgresql://nvtest:e@127.0.0.1:1/e", "e",
         "jdbc:postgresql://nvtest:********@127.0.0.1:1/e", "select 'e'", refused},
        {"jdbc:postgresql://127.0.0.1:1/e?password=e&sslmode=disable", "e",
         "jdbc:postgresql://127.0.0.1:1/e?password=********&sslmode=disable", "select 'e'",
         "Error:Unsupported key in the PostgreSQL URL: password\n"},
        {"jdbc:postgresql://nvtest:re@127.0.0.1:1/x", "pw",
         "jdbc:postgresql://nvtest:********@127.0.0.1:1/x", "select 'e'", refused},
        // The mask itself is not searched again.
        {"jdbc:postgresql://nvtest:***@127.0.0.1:1/x", "***",
         "jdbc:postgresql://nvtest:********@127.0.0.1:1/x", "select 'e'", refused},
        {"jdbc:postgresql://nvtest:lec@127.0.0.1:1/x", "lec",
         "jdbc:postgresql://nvtest:********@127.0.0.1:1/x", "se********t 'e'", refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = runner(c.url, c.password, "select 'e'");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
                  "Connecting to database " + c.urlShown + " with username " + pg().user +
                      ", password ********, to run sql ' " + c.sqlShown + "'...\n");
        EXPECT_THAT(r.out, HasSubstr(c.error));
    }
}

TEST_F(SqlRunnerPgTest, PostgresExerciserListsTheTableAndTakesASequenceValue) {
    std::map<std::string, std::string> env{{"NV_PG_HOST", pg().host},
                                           {"NV_PG_PORT", pg().port},
                                           {"NV_PG_DATABASE", pg().database},
                                           {"NV_PG_USER", pg().user},
                                           {"NV_PG_PASSWORD", pg().password}};
    auto r = norvane::testsupport::runProgram(NV_TEST_POSTGRES, {}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Connecting to Postgres database.....\n\n\n"
              "Connection Successful\n\n\n"
              "Printing records for table test...\n\n"
              "1 , mon\n\n\n"
              "2 , tue\n\n\n"
              "Getting nextval from sequence...\n\n"
              "NEXTVALUE: 41\n\n\n");

    env["NV_PG_PORT"] = "1";
    auto down = norvane::testsupport::runProgram(NV_TEST_POSTGRES, {}, env);
    EXPECT_THAT(down.out, testing::StartsWith("Connecting to Postgres database.....\n\n\n"
                                              "ERROR IN CONNECTION !!!!\n\n\n"));
    EXPECT_THAT(down.out, testing::EndsWith("Connection Failed\n"));
    EXPECT_THAT(down.out, HasSubstr("qvSQLException"));
}

TEST_F(SqlRunnerPgTest, LibraryExerciserEndsWithTheBuildersRefusal) {
    // The exerciser's Oracle target, pointed at the fixture's PostgreSQL.
    auto conn = pg().open();
    auto st = conn->createStatement();
    st->executeUpdate("DROP TABLE IF EXISTS testqvupdater");
    st->executeUpdate(
        "CREATE TABLE testqvupdater (code int PRIMARY KEY, name varchar(40), atdate timestamp, "
        "amount float8, isreal char(1))");
    std::map<std::string, std::string> env{{"NV_QVDB_URL", pg().url()},
                                           {"NV_QVDB_USER", pg().user},
                                           {"NV_QVDB_PASSWORD", pg().password}};
    auto r = norvane::testsupport::runProgram(NV_TEST_QVDBLIB, {}, env);
    // NAME is set as a key but the key list holds CODE only: the builder's error ends it.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Created target\nCreated update object\n") << r.rawOut << r.err;
    EXPECT_THAT(r.err, HasSubstr("Field NAME is not defined as a primary key at the constructor "
                                 "but uses a setPK call."));
    EXPECT_THAT(r.rawOut + r.err, Not(HasSubstr(pg().password)));
    auto rs = st->executeQuery("SELECT count(*) AS n FROM testqvupdater");
    ASSERT_TRUE(rs->next());
    EXPECT_EQ(rs->getInt("n"), 0);
    rs->close();
    st->executeUpdate("DROP TABLE testqvupdater");
}

}  // namespace
