/*
 * Checks how database kinds are found by name and by driver class, and how connection targets are
 * created, printed and chosen as the process default. A lookup yields the address of a shared kind
 * object or null, so kinds are compared as pointers. The first target created successfully becomes
 * the default for the whole process. Cases that need a process without a default run their body in
 * a child and tell through the exit code which check failed, 0 meaning that all held.
 */
#include "commons/sqllib/qvSQLConnectionTarget.h"
#include "commons/sqllib/qvDatabaseType.h"
#include "commons/sqllib/qvSQLTypes.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace qorvel::sqllib;

namespace {

// Process-wide state: the cases that need a fresh process re-run the binary for themselves.
void freshProcess() {
    // The threadsafe style starts the binary anew for the child, so a default target created by an
    // earlier test is absent there; a plain fork would inherit it. GoogleTest restores its flags
    // after each test, so a case calls this itself, before EXPECT_EXIT reads the flag.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
}

TEST(DatabaseType, FromString) {
    EXPECT_EQ(qvDatabaseType::getDatabaseTypeFromString(std::string("MSSQLSERVER")),
              &qvDatabaseType::MSSQLServer);
    EXPECT_EQ(qvDatabaseType::getDatabaseTypeFromString(std::string("postgres")),
              &qvDatabaseType::Postgres);
    EXPECT_EQ(qvDatabaseType::getDatabaseTypeFromString(std::string("Oracle")),
              &qvDatabaseType::Oracle);
    EXPECT_EQ(qvDatabaseType::getDatabaseTypeFromString(std::string("fireBIRD")),
              &qvDatabaseType::Firebird);
    // The whole text has to be the name: a kind's name inside a longer text finds nothing.
    EXPECT_EQ(qvDatabaseType::getDatabaseTypeFromString(std::string("my Postgres")), nullptr);
    EXPECT_EQ(qvDatabaseType::getDatabaseTypeFromString(std::string("")), nullptr);
    EXPECT_EQ(qvDatabaseType::getDatabaseTypeFromString(std::nullopt), nullptr);
    EXPECT_EQ(qvDatabaseType::Postgres.getInternalName(), "Postgres");
    // Pins the order of values(): code that indexes the list relies on MSSQLServer staying third.
    EXPECT_EQ(qvDatabaseType::values()[2], &qvDatabaseType::MSSQLServer);
}

TEST(DatabaseType, FromDriverClassName) {
    struct C {
        std::optional<std::string> cls;
        const qvDatabaseType* want;
    };
    // The first row mixes upper and lower case to show that case is ignored here too; a driver
    // that belongs to no kind gives null, as do empty and absent names.
    const C cases[] = {
        {"org.POSTGRESQL.Driver", &qvDatabaseType::Postgres},
        {"oracle.jdbc.driver.OracleDriver", &qvDatabaseType::Oracle},
        {"org.firebirdsql.jdbc.FBDriver", &qvDatabaseType::Firebird},
        {"com.microsoft.sqlserver.jdbc.SQLServerDriver", &qvDatabaseType::MSSQLServer},
        {"org.sqlite.JDBC", nullptr},
        {"", nullptr},
        {std::nullopt, nullptr},
    };
    for (const C& c : cases)
        EXPECT_EQ(qvDatabaseType::getDatabaseTypeFromDriverClassName(c.cls), c.want)
            << c.cls.value_or("<absent>");
}

// The default target is process-wide: each case runs in a child process.
TEST(ConnectionTarget, FirstTargetBecomesDefault) {
    freshProcess();
    EXPECT_EXIT(
        {
            if (qvSQLConnectionTarget::getDefaultConnection())
                std::exit(2);
            auto a = qvSQLConnectionTarget::create(std::string("a"), std::string("jdbc:x"),
                                                   std::string("u"), std::string("p"),
                                                   &qvDatabaseType::Oracle);
            auto b = qvSQLConnectionTarget::create(std::string("a"), std::string("jdbc:x"),
                                                   std::string("u"), std::string("p"),
                                                   &qvDatabaseType::Oracle);
            if (a == b)
                std::exit(3);  // identical fields, still two keys
            if (qvSQLConnectionTarget::getDefaultConnection() != a)
                std::exit(4);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ConnectionTarget, KindByName) {
    freshProcess();
    EXPECT_EXIT(
        {
            try {
                // With text as the last argument the kind is looked up by name, and an unknown
                // name throws instead of leaving the target without a kind.
                qvSQLConnectionTarget::create(std::string("t"), std::nullopt, std::nullopt,
                                              std::nullopt, std::optional<std::string>("mysql"));
                // Reached only if create returned normally.
                std::exit(2);
            } catch (const std::invalid_argument& e) {
                if (std::string(e.what()) != "The value 'mysql' is not a valid database type")
                    std::exit(3);
            }
            if (qvSQLConnectionTarget::getDefaultConnection())
                std::exit(4);  // failed construction sets nothing
            auto t =
                qvSQLConnectionTarget::create(std::string("t"), std::nullopt, std::nullopt,
                                              std::nullopt, std::optional<std::string>("postgres"));
            if (t->getDatabaseType() != &qvDatabaseType::Postgres)
                std::exit(5);
            if (t->getConnectionStr().has_value())
                std::exit(6);  // absent stays absent
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Runs in the test process itself, so this target may become its default; that is why the cases
// above start a fresh process.
TEST(ConnectionTarget, TextFormsHideThePassword) {
    auto t = qvSQLConnectionTarget::create(std::string("Sales"), std::string("jdbc:pg"),
                                           std::string("u"), std::string("s3cret"),
                                           &qvDatabaseType::Postgres);
    EXPECT_EQ(t->toString(), "qvSQLConnectionTarget[Sales, Postgres]");
    // An empty holder prints "null" instead of following its null pointer.
    ByRefQvSQLConnectionTarget holder;
    EXPECT_EQ(holder.toString(), "null");
    holder.value = t;
    // The search looks for the password alone, so the rest of the holder's text may change without
    // breaking the test.
    EXPECT_EQ(holder.toString().find("s3cret"), std::string::npos);
    t->setPassword(std::string("other"));
    EXPECT_EQ(t->getPassword(), "other");
}

TEST(SqlTypes, Names) {
    EXPECT_STREQ(toString(qvSQLCommitType::SoftestCommit), "SoftestCommit");
    EXPECT_STREQ(toString(qvSQLQueryResultDynamics::LargeResultset), "LargeResultset");
}

}  // namespace
