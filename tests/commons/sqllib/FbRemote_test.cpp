// Smoke test of the Firebird driver against a Firebird 3 server on loopback, started by the
// fixture with its own configuration and security database.
#include "commons/sqllib/fb/qvFbDriver.h"

#include "FbTestServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace qorvel::sqllib;

namespace {

TEST(SqlFbRemote, ConnectsQueriesAndRefusesAWrongPassword) {
    const auto& db = norvane::testsupport::remoteFb();
    auto conn = db.open();
    auto st = conn->createStatement();
    // The fixture's database outlives one run: a repeated run finds the last one's table.
    try {
        st->executeUpdate("DROP TABLE SMOKE");
    } catch (const qvSQLException&) {
        // Not there.
    }
    st->executeUpdate("CREATE TABLE SMOKE (I INTEGER, S VARCHAR(10))");
    EXPECT_EQ(st->executeUpdate("INSERT INTO SMOKE VALUES (1, 'é')"), 1);
    auto rs = conn->createStatement(TYPE_SCROLL_INSENSITIVE, CONCUR_READ_ONLY)
                  ->executeQuery("SELECT I, S, CURRENT_USER AS U FROM SMOKE");
    ASSERT_TRUE(rs->last());
    EXPECT_EQ(rs->getInt("I"), 1);
    EXPECT_EQ(rs->getString("S"), "é");
    EXPECT_EQ(rs->getString("U"), "NVTEST");
    rs->close();
    conn->close();

    try {
        (void)qvSQLDriverManager::openConnection(db.url, db.user, std::string("wrong"));
        FAIL() << "no error";
    } catch (const fb::qvFbSQLException& e) {
        // isc_login: "Your user name and password are not defined..."
        EXPECT_EQ(e.getErrorCode(), 335544472) << e.what();
        EXPECT_THAT(e.what(), testing::Not(testing::HasSubstr("wrong")));
    }
}

}  // namespace
