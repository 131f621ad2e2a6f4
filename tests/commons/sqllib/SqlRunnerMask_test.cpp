// The SQL runner never prints a password: the one in a connection string's user info is found as
// the PostgreSQL driver finds it (its own parse is the oracle), whatever characters it holds and
// however short it is, and a mask already in the text shields no longer secret. The URLs name a
// closed port: nothing connects.
#include "commons/sqllib/pg/qvPgDriver.h"
#include "commons/sqllib/qvSQLText.h"

#include "SqlRunnerRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

std::optional<std::string> driverPassword(const std::string& url) {
    for (const auto& [key, value] : qorvel::sqllib::pg::connectKeywordsOfUrl(url))
        if (key == "password")
            return value;
    return std::nullopt;
}

norvane::testsupport::ProgramRun run(const std::string& url, const std::string& password,
                                     const std::string& sql) {
    std::vector<std::string> args{url, "nvtest", password};
    for (auto& w : norvane::testsupport::words(sql))
        args.push_back(w);
    return norvane::testsupport::runProgram(NV_SQL_RUNNER, args);
}

TEST(SqlRunnerMask, UserInfoPasswordIsMaskedWhereTheDriverFindsIt) {
    // Passwords as written in the URL: marks, blanks and quotes that end no authority for the
    // driver, short ones that are not searched in other text, and ones holding the mask.
    for (const std::string written : {"a#", "a '", "#", " ", "'", "\"", "a\"", "# x", "p%23", "a:b",
                                      "a@b", "hunter#2 x", "x********y", "********", "********x"}) {
        SCOPED_TRACE("[" + written + "]");
        const std::string url = "jdbc:postgresql://nvtest:" + written + "@127.0.0.1:1/x";
        const std::optional<std::string> password = driverPassword(url);
        ASSERT_EQ(password, qorvel::sqllib::percentDecode(written, false));
        const auto r = run(url, "pw", "select 1");
        EXPECT_EQ(r.status, 0);
        EXPECT_THAT(r.out, StartsWith("Connecting to database "
                                      "jdbc:postgresql://nvtest:********@127.0.0.1:1/x with "
                                      "username nvtest, password ********, to run sql ' select "
                                      "1'...\n"));
        // (A password that is the mask itself reads the same masked.)
        if (written != "********")
            EXPECT_THAT(r.rawOut, Not(HasSubstr(":" + written + "@")));
        if (password->size() >= 3 && *password != "********")
            EXPECT_THAT(r.rawOut, Not(HasSubstr(*password)));
        EXPECT_THAT(r.out, HasSubstr("Error:"));
    }
}

TEST(SqlRunnerMask, MaskInsideAPasswordShieldsNothing) {
    for (const std::string password : {"x********y", "********x", "a********"}) {
        SCOPED_TRACE(password);
        const auto r =
            run("jdbc:postgresql://127.0.0.1:1/x", password, "select '" + password + "'");
        EXPECT_THAT(r.rawOut, Not(HasSubstr(password)));
        EXPECT_THAT(r.out, HasSubstr("to run sql ' select '********''...\n"));
    }
}

}  // namespace
