// Exerciser of the SQL client interface alone against a PostgreSQL test database: connects,
// lists the table test and takes a value of the sequence myseq.
//
// The server is 127.0.0.1:5432, database testdb, unless NV_PG_HOST, NV_PG_PORT,
// NV_PG_DATABASE, NV_PG_USER and NV_PG_PASSWORD say otherwise (the password has no built-in
// value).
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/sqllib/pg/qvPgDriver.h"
#include "commons/sqllib/qvSQLClient.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace qorvel::sqllib {

namespace {

std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

}  // namespace

// The three database steps and the connecting part of run catch std::exception themselves and
// report it through failed, so an error in one step does not stop the next from being tried.
class TestPostgres {
public:
    virtual ~TestPostgres() = default;

    virtual void doInsert(qvSQLRawConnection& connection) {
        try {
            print("Inserting rows:\n");
            std::unique_ptr<qvSQLStatement> st = connection.createStatement();
            st->executeUpdate("insert into test values('1','mon')");
            st->close();
            // An exception from the insert or the close jumps past this commit to the handler.
            connection.commit();
        } catch (const std::exception& e) {
            failed("ERROR IN INSERT !!!!\n\n", e);
        }
    }
    virtual void doSelect(qvSQLRawConnection& connection) {
        try {
            print("Printing records for table test...\n");
            std::unique_ptr<qvSQLStatement> st = connection.createStatement();
            std::unique_ptr<qvSQLResultSet> rs = st->executeQuery("select * from test;");
            // An empty table prints no rows. A null column shows as the word null, and the row of
            // doInsert as "1 , mon".
            while (rs->next())
                print(rs->getString("code").value_or("null") + " , " +
                      rs->getString("name").value_or("null") + "\n\n");
            rs->close();
            st->close();
        } catch (const std::exception& e) {
            failed("ERROR IN SELECT !!!!\n\n", e);
        }
    }
    virtual void getNextVal(qvSQLRawConnection& connection) {
        try {
            print("Getting nextval from sequence...\n");
            std::unique_ptr<qvSQLStatement> st = connection.createStatement();
            // Each call uses up a sequence value, which PostgreSQL does not give back on a
            // rollback. It also folds the unquoted alias to seqvalue, so reading SEQVALUE below
            // relies on a lookup that ignores case.
            std::unique_ptr<qvSQLResultSet> rs =
                st->executeQuery("select nextval('" + std::string("myseq") + "') SEQVALUE;");
            while (rs->next())
                print("NEXTVALUE: " + std::to_string(rs->getLong("SEQVALUE")) + "\n\n");
            rs->close();
            st->close();
        } catch (const std::exception& e) {
            failed("ERROR getting value from SEQUENCE !!!!\n\n", e);
        }
    }
    // Adds its own line end, so a text ending in two newlines leaves two blank lines after it.
    virtual void print(const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    }
    virtual void run() {
        print("Connecting to Postgres database.....\n\n");
        // Declared outside the try so that a failed connection leaves it null, which selects the
        // branch below.
        std::unique_ptr<qvSQLRawConnection> connection;
        try {
            pg::registerPostgresDriver();
            qvSQLDriverManager::loadDriver("org.postgresql.Driver");
            std::string url = "jdbc:postgresql://" + envOr("NV_PG_HOST", "127.0.0.1") + ":" +
                              envOr("NV_PG_PORT", "5432") + "/" + envOr("NV_PG_DATABASE", "testdb");
            // Unset stays distinct from empty: without the variable no password is passed, while
            // an empty one is passed as an empty string.
            std::optional<std::string> password;
            if (const char* p = std::getenv("NV_PG_PASSWORD"))
                password = p;
            connection =
                qvSQLDriverManager::openConnection(url, envOr("NV_PG_USER", "test"), password);
        } catch (const std::exception& e) {
            failed("ERROR IN CONNECTION !!!!\n\n", e);
        }
        if (connection) {
            print("Connection Successful\n\n");
            doSelect(*connection);
            getNextVal(*connection);
            // The connection stays open until the process ends.
            gConnection = std::move(connection);
        } else {
            print("Connection Failed");
        }
    }

private:
    // Does not rethrow, so the caller carries on after its handler.
    void failed(const std::string& what, const std::exception& e) {
        print(what);
        print(commons::qorvelComn::getStackTraceAsString(e));
    }
    // Set only after both queries were tried; null if connecting failed.
    std::unique_ptr<qvSQLRawConnection> gConnection;
};

}  // namespace qorvel::sqllib

int main() {
    qorvel::sqllib::TestPostgres test;
    test.run();
    // The connection is left open: the process ends without closing it.
    std::fflush(stdout);
    // Skips destructors, so gConnection is never destroyed, and need not flush stdio, hence the
    // fflush before it. The status is 0 even after reported errors.
    std::_Exit(0);
}
