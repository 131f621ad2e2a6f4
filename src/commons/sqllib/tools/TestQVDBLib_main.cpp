// Exerciser of the SQL layer's settings, query object and update builder against a test
// database: main runs testUpdater3, a put of one row of the table testqvupdater. Its key
// list holds CODE only, so the builder refuses the key set of NAME: that programming error
// ends the program (message and stack trace on standard error, status 1), as the builder's
// errors are not caught here.
//
// The targets are of the kind Oracle. Their connection strings are
// jdbc:oracle:thin:@127.0.0.1:1521:XE (the loopback server) and
// jdbc:oracle:thin:@dbtest:1521:TEST (the fixed test server) unless NV_QVDB_URL and
// NV_QVDB_SERVER_URL say otherwise; a PostgreSQL or Firebird string uses that driver. The user
// is qvtest unless NV_QVDB_USER says otherwise; the password has no built-in value
// (NV_QVDB_PASSWORD). test1 reads the settings file named by NV_QVDB_SETTINGS.
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelSettings.h"
#include "commons/sqllib/qvSQLConnectionTarget.h"
#include "commons/sqllib/qvSQLQuery.h"
#include "commons/sqllib/qvSQLSettings.h"
#include "commons/sqllib/qvSQLUpdate.h"
#include "commons/sqllib/tools/qvToolDrivers.h"

#include <chrono>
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

std::optional<std::string> envOnly(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

class TestQVDBLib {
public:
    static void main() {
        commons::qorvelSettings::initByApp(false, std::nullopt);
        auto library = commons::qorvelSettings::getObj();
        library->gShowInternalErrors = true;
        library->gShowDebugMessages = true;
        // This also drops the library settings just set: a fresh object with its defaults
        // is in force from here on.
        qvSQLSettings::initByApp(false, std::nullopt);
        qvSQLSettings::getObj()->gDebugDisplayAllSqls = true;
        try {
            testUpdater3();
        } catch (const commons::qorvelException& e) {
            // Errors of the database are reported; the builder's own (std::logic_error) end
            // the program.
            print(commons::qorvelComn::getStackTraceAsString(e));
        }
    }

private:
    [[maybe_unused]] static void test1() {
        qvSQLSettings::initByApp(true, envOr("NV_QVDB_SETTINGS", "/qorvel/testqvdblib.conf"));
        qvSQLQuery q;
        (void)q.open("SELECT * FROM OUTMSGQ", qvSQLQueryResultDynamics::Scrollable);
        while (!q.isEOF()) {
            print(q.getString("DESTPHONENO"));
            (void)q.next();
        }
        q.close();
    }

    // The shared set-up: a target named "db" and a builder for testqvupdater on it.
    static std::unique_ptr<qvSQLUpdate> updater(const std::string& url, qvSQLUpdate::KeyList keys) {
        useDriverForConnectionString(url);
        auto target =
            qvSQLConnectionTarget::create("db", url, envOr("NV_QVDB_USER", "qvtest"),
                                          envOnly("NV_QVDB_PASSWORD"), &qvDatabaseType::Oracle);
        print("Created target");
        auto u = std::make_unique<qvSQLUpdate>(target, "testqvupdater", keys);
        print("Created update object");
        return u;
    }
    static std::string serverUrl() {
        return envOr("NV_QVDB_SERVER_URL", "jdbc:oracle:thin:@dbtest:1521:TEST");
    }
    static std::string loopbackUrl() {
        return envOr("NV_QVDB_URL", "jdbc:oracle:thin:@127.0.0.1:1521:XE");
    }

    [[maybe_unused]] static void testUpdater() {
        auto u = updater(serverUrl(), std::nullopt);
        u->setInt("code", 2);
        u->setString("NAME", std::string("Tom's"));
        u->setDate("atdate", std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count());
        u->setFloat("amount", 33.2f);
        u->setBoolean("isreal", true);
        print("Going to doInsert");
        u->doInsert();
        print("Finished doInsert");
        u->free();
    }

    [[maybe_unused]] static void testUpdater2() {
        auto u = updater(serverUrl(), std::nullopt);
        u->setInt("code", 1);
        u->setString("NAME", std::string("Dick's"));
        u->setNull("atdate");
        u->setFloat("amount", 18.5f);
        // A repeated set: the strict builder refuses it, and the exerciser ends here.
        u->setFloat("amount", 66.5f);
        u->setBoolean("isreal", false);
        print("Going to doUpdate");
        u->doUpdate(std::string("CODE=1"));
        print("Finished doUpdate");
        u->free();
    }

    static void testUpdater3() {
        auto u = updater(loopbackUrl(), std::vector<std::optional<std::string>>{"Code"});
        u->setPKInt("code", 9);
        u->setPKString("NAME", std::string("Harry's"));
        u->setNull("atdate");
        u->setFloat("amount", 125.6f);
        u->setBoolean("isreal", false);
        print("Going to run");
        u->doPut();
        print("Finished run");
        u->free();
    }
};

}  // namespace qorvel::sqllib

int main() {
    try {
        qorvel::sqllib::TestQVDBLib::main();
    } catch (const std::exception& e) {
        // An uncaught programming error ends the program, reported the way a runtime does.
        std::fflush(stdout);
        const std::string trace = qorvel::commons::qorvelComn::getStackTraceAsString(e);
        std::fprintf(stderr, "Exception in main: %s\n", trace.c_str());
        return 1;
    }
    std::fflush(stdout);
    return 0;
}
