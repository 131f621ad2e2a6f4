// The SQL runner: runs one SQL text against the database named on the command line and prints
// the result as a table of text.
//
//   qvTargettedSqlRunner connstring username password sql...
//
// A password "-" is read from the environment variable QV_SQL_PASSWORD when it is set, else
// from the first line of standard input, so that it need not stand on the command line. The
// password is never printed: in every line the "user:password@" and "password=" values of the
// connection string are masked, both as written and percent-decoded. The process always ends
// with status 0.
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelThrowable.h"
#include "commons/sqllib/qvSQLConnectionTarget.h"
#include "commons/sqllib/qvSQLQuery.h"
#include "commons/sqllib/qvSQLSettings.h"
#include "commons/sqllib/qvSQLText.h"
#include "commons/sqllib/tools/qvToolDrivers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::sqllib {

namespace {

constexpr const char* kPasswordMask = "********";

// The passwords a connection string holds, as written and percent-decoded: the user info's
// "user:password@" after "//" (up to the host) and "password=value" (up to ";" or "&", key in
// any case).
std::vector<std::string> passwordsOfConnectionString(const std::string& s) {
    std::vector<std::string> found;
    auto add = [&](std::string written) {
        std::string decoded = percentDecode(written, false);
        if (decoded != written)
            found.push_back(std::move(decoded));
        found.push_back(std::move(written));
    };
    if (size_t scheme = s.find("//"); scheme != std::string::npos) {
        const size_t start = scheme + 2;
        const size_t end = std::min(s.find_first_of("/?", start), s.size());
        const std::string_view authority = std::string_view(s).substr(start, end - start);
        if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
            const std::string_view info = authority.substr(0, at);
            if (size_t colon = info.find(':'); colon != std::string_view::npos)
                add(std::string(info.substr(colon + 1)));
        }
    }
    std::string lower = s;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (size_t pos = lower.find("password="); pos != std::string::npos;
         pos = lower.find("password=", pos + 1)) {
        size_t start = pos + 9;
        size_t end = s.find_first_of(";&", start);
        add(s.substr(start, end == std::string::npos ? end : end - start));
    }
    return found;
}

// Every occurrence of a secret replaced by the mask, in the order given.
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
            // The longest first: none is left half shown by a shorter one inside it.
            std::stable_sort(
                gSecrets.begin(), gSecrets.end(),
                [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
            o("Connecting to database " + url + " with username " + user + ", password " +
              kPasswordMask + ", to run sql '" + sql + "'...");
            useDriverForConnectionString(url);
            auto target =
                qvSQLConnectionTarget::create("db1", url, user, password, &qvDatabaseType::Oracle);
            o("Target created");
            // One attempt first: the pool would wait and retry for ever on a database that
            // cannot be reached, and the tool must end with the connection's error instead.
            qvSQLDriverManager::loadDriver(qvSQLSettings::getObj()->gDriverClassName);
            qvSQLDriverManager::openConnection(url, user, password)->close();
            qvSQLQuery query(target);
            dump(query, sql);
            query.free();
        } catch (const std::exception& e) {
            o("Error:" + commons::exceptionMessageOrNull(e));
            o(commons::qorvelComn::getStackTraceAsString(e));
        }
    }

private:
    void dump(qvSQLQuery& query, const std::string& sql) {
        // Forward-only, rows streamed from the server rather than read whole.
        (void)query.open(sql, qvSQLQueryResultDynamics::LargeResultset);
        o("Execution ok, going to dump data");
        const int32_t columns = query.getColumnCount();
        std::vector<std::string> names;
        std::string line;
        for (int32_t c = 1; c <= columns; ++c) {
            names.push_back(query.getColumnName(c));
            line += names.back() + "|";
        }
        o(line);
        o("------------------------");
        while (!query.isEOF()) {
            line.clear();
            // By name: with duplicate names the first column of the name is read.
            for (const std::string& name : names)
                appendCell(line, query.getString(name));
            // Rows are data: written as they are.
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), stdout);
            (void)query.next();
        }
    }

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
