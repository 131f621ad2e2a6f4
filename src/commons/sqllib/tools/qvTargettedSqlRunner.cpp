// The SQL runner: runs one SQL text against the database named on the command line and prints
// the result as a table of text.
//
//   qvTargettedSqlRunner connstring username password sql...
//
// A password "-" is read from the environment variable QV_SQL_PASSWORD when it is set, else
// from the first line of standard input, so that it need not stand on the command line. The
// password is never printed: the connection string is shown with "user:password@" and
// "password=" values masked. The process always ends with status 0.
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelThrowable.h"
#include "commons/sqllib/fb/qvFbDriver.h"
#include "commons/sqllib/pg/qvPgDriver.h"
#include "commons/sqllib/qvSQLConnectionGetter.h"
#include "commons/sqllib/qvSQLConnectionHolder.h"
#include "commons/sqllib/qvSQLConnectionTarget.h"
#include "commons/sqllib/qvSQLSettings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace qorvel::sqllib {

namespace {

constexpr const char* kPasswordMask = "********";

// The passwords a connection string holds: "user:password@" after "//" and "password=value"
// (up to ";" or "&", key in any case).
std::vector<std::string> passwordsOfConnectionString(const std::string& s) {
    std::vector<std::string> found;
    size_t scheme = s.find("//");
    if (scheme != std::string::npos) {
        size_t at = s.find('@', scheme + 2);
        size_t slash = s.find('/', scheme + 2);
        if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
            size_t colon = s.find(':', scheme + 2);
            if (colon != std::string::npos && colon < at)
                found.push_back(s.substr(colon + 1, at - colon - 1));
        }
    }
    std::string lower = s;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (size_t pos = lower.find("password="); pos != std::string::npos;
         pos = lower.find("password=", pos + 1)) {
        size_t start = pos + 9;
        size_t end = s.find_first_of(";&", start);
        found.push_back(s.substr(start, end == std::string::npos ? end : end - start));
    }
    return found;
}

// Every occurrence of a secret replaced by the mask.
std::string masked(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        if (secret.empty())
            continue;
        for (size_t pos = text.find(secret); pos != std::string::npos;
             pos = text.find(secret, pos + std::strlen(kPasswordMask)))
            text.replace(pos, secret.size(), kPasswordMask);
    }
    return text;
}

// A value as the table shows it: CR "^", LF "~", quotes doubled, other controls "*".
void appendCell(std::string& line, const std::string& v) {
    for (char ch : v) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '\r')
            line += '^';
        else if (c == '\n')
            line += '~';
        else if (c == '"')
            line += "\"\"";
        else if (c < 32 || c == 127)
            line += '*';
        else
            line += ch;
    }
    line += '|';
}

}  // namespace

class qvTargettedSqlRunner {
public:
    virtual ~qvTargettedSqlRunner() = default;

    virtual void doRun(const std::vector<std::string>& args) {
        if (args.size() < 4) {
            o("Insufficient arguments");
            o("Syntax: qvTargettedSqlRunner connstring username password sql...");
            o("Connection string sample is   jdbc:oracle:thin:@dbhost:1521:ORCL");
            return;
        }
        try {
            std::string sql;
            for (size_t i = 3; i < args.size(); ++i)
                sql += " " + args[i];
            const std::string& url = args[0];
            const std::string& user = args[1];
            std::string password = args[2];
            if (password == "-")
                password = passwordFromOutside();
            // Nothing printed from here on shows a password, not even a driver's message.
            gSecrets = passwordsOfConnectionString(url);
            gSecrets.push_back(password);
            o("Connecting to database " + url + " with username " + user + ", password " +
              kPasswordMask + ", to run sql '" + sql + "'...");
            pg::registerPostgresDriver();
            fb::registerFirebirdDriver();
            // The pool loads the settings' driver class before its first connection.
            qvSQLSettings::getObj()->gDriverClassName = url.rfind("jdbc:firebird", 0) == 0
                                                            ? fb::FIREBIRD_DRIVER_CLASS
                                                            : pg::POSTGRES_DRIVER_CLASS;
            auto target =
                qvSQLConnectionTarget::create("db1", url, user, password, &qvDatabaseType::Oracle);
            o("Target created");
            // One attempt first: the pool would wait and retry for ever on a database that
            // cannot be reached, and the tool must end with the connection's error instead.
            qvSQLDriverManager::loadDriver(qvSQLSettings::getObj()->gDriverClassName);
            qvSQLDriverManager::openConnection(url, user, password)->close();
            qvSQLConnectionGetter getter(qvSQLConnectionHolder::getObj(), target);
            std::shared_ptr<qvSQLConnection> connection = getter.getDBConnection();
            if (!connection)
                throw qvSQLException("Unable to get a database connection");
            dump(*connection, sql);
            getter.free();
        } catch (const std::exception& e) {
            o("Error:" + commons::exceptionMessageOrNull(e));
            o(commons::qorvelComn::getStackTraceAsString(e));
        }
    }

private:
    // A large result: forward-only, rows streamed in slices of the fetch size.
    void dump(qvSQLConnection& connection, const std::string& sql) {
        std::unique_ptr<qvSQLStatement> st = connection.getRawConnection().createStatement();
        st->setFetchSize(kFetchSize);
        std::unique_ptr<qvSQLResultSet> rs = st->executeQuery(sql);
        o("Execution ok, going to dump data");
        qvSQLResultSetMetaData& meta = rs->getMetaData();
        int32_t columns = meta.getColumnCount();
        std::vector<std::string> names;
        std::string line;
        for (int32_t c = 1; c <= columns; ++c) {
            names.push_back(meta.getColumnName(c));
            line += names.back() + "|";
        }
        o(line);
        o("------------------------");
        while (rs->next()) {
            line.clear();
            for (const std::string& name : names)
                appendCell(line, rs->getString(name).value_or(std::string()));
            // Rows are data: written as they are.
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
        rs->close();
        st->close();
    }
    static constexpr int32_t kFetchSize = 1000;

    static std::string passwordFromOutside() {
        if (const char* env = std::getenv("QV_SQL_PASSWORD"))
            return env;
        std::string line;
        std::getline(std::cin, line);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
    void o(const std::string& raw) {
        const std::string text = gSecrets.empty() ? raw : masked(raw, gSecrets);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    }

    std::vector<std::string> gSecrets;
};

}  // namespace qorvel::sqllib

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        qorvel::sqllib::qvTargettedSqlRunner runner;
        runner.doRun(args);
    } catch (...) {
        std::fputs("Internal error\n", stdout);
    }
    std::fflush(stdout);
    std::_Exit(0);
}
