// The SQL runner: runs one SQL text against the database named on the command line and prints
// the result as a table of text.
//
//   qvTargettedSqlRunner connstring username password sql...
//
// A password "-" is read from the environment variable QV_SQL_PASSWORD when it is set, else
// from the first line of standard input, so that it need not stand on the command line. The
// password is never printed: in every line the "user:password@" and "password=" values of any
// connection string are masked, so is the given connection string's own "//user:password@"
// wherever it stands, and so is every occurrence of the password and of those values (as
// written and percent-decoded) that are at least three characters long. The process always
// ends with status 0.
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
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::sqllib {

namespace {

constexpr const char* kPasswordMask = "********";

// A text to hide wherever it stands between before and after (both empty: wherever it stands).
struct Secret {
    std::string text;
    std::string before;
    std::string after;
};

// The passwords a connection string holds, as written and percent-decoded: the user info's
// "user:password@" after "//" (as the PostgreSQL driver reads it: the authority ends at "/" or
// "?", the user info at its last "@", the user at the first ":"), and "password=value" (up to
// ";" or "&", key in any case). The written user info's password is also hidden wherever the
// whole "//user:password@" stands, however short it is.
std::vector<Secret> passwordsOfConnectionString(const std::string& s) {
    std::vector<Secret> found;
    auto add = [&](std::string written) {
        std::string decoded = percentDecode(written, false);
        if (decoded != written)
            found.push_back({std::move(decoded), {}, {}});
        found.push_back({std::move(written), {}, {}});
    };
    if (size_t scheme = s.find("//"); scheme != std::string::npos) {
        const size_t start = scheme + 2;
        const size_t end = std::min(s.find_first_of("/?", start), s.size());
        const std::string_view authority = std::string_view(s).substr(start, end - start);
        if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
            const std::string_view info = authority.substr(0, at);
            if (size_t colon = info.find(':'); colon != std::string_view::npos) {
                const std::string password(info.substr(colon + 1));
                found.push_back({password, "//" + std::string(info.substr(0, colon)) + ":", "@"});
                add(password);
            }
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

// Shorter passwords are masked only where they stand in a connection string: searched for
// everywhere, one or two characters would mask letters of every line (and so show them).
constexpr size_t kMinSearchedSecret = 3;

bool endsUrlPart(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'';
}

// Marks the password places of every connection string in text: the password of a
// "//user:password@" user info and the value of every "password=" key (any case).
void markPasswordPlaces(std::string_view text, std::vector<bool>& hide) {
    const auto mark = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            hide[i] = true;
    };
    for (size_t pos = text.find("//"); pos != std::string_view::npos;
         pos = text.find("//", pos + 2)) {
        const size_t start = pos + 2;
        size_t end = start;
        while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' &&
               !endsUrlPart(text[end]))
            ++end;
        const std::string_view authority = text.substr(start, end - start);
        const size_t at = authority.rfind('@');
        if (at == std::string_view::npos)
            continue;
        const size_t colon = authority.substr(0, at).find(':');
        if (colon != std::string_view::npos)
            mark(start + colon + 1, start + at);
    }
    static constexpr std::string_view kKey = "password=";
    for (size_t pos = 0; pos + kKey.size() <= text.size(); ++pos) {
        bool key = true;
        for (size_t k = 0; k < kKey.size() && key; ++k)
            key = std::tolower(static_cast<unsigned char>(text[pos + k])) == kKey[k];
        if (!key)
            continue;
        size_t end = pos + kKey.size();
        while (end < text.size() && text[end] != ';' && text[end] != '&' && !endsUrlPart(text[end]))
            ++end;
        mark(pos + kKey.size(), end);
    }
}

// The text with its password places and every occurrence of a searched secret replaced by the
// mask, once for each run of hidden bytes. A mask already in the text is left as it is: a
// secret found wholly inside one is that mask, not the secret; one that reaches past it is
// hidden whole.
std::string masked(std::string_view text, const std::vector<Secret>& secrets) {
    const std::string_view mask = kPasswordMask;
    std::vector<bool> hide(text.size(), false);
    std::vector<std::pair<size_t, size_t>> masks;
    for (size_t pos = text.find(mask); pos != std::string_view::npos;
         pos = text.find(mask, pos + 1))
        masks.emplace_back(pos, pos + mask.size());
    const auto insideAMask = [&](size_t from, size_t to) {
        return std::any_of(masks.begin(), masks.end(),
                           [&](const auto& m) { return m.first <= from && to <= m.second; });
    };
    markPasswordPlaces(text, hide);
    for (const Secret& secret : secrets) {
        const bool placed = !secret.before.empty() || !secret.after.empty();
        if (secret.text.empty() || (!placed && secret.text.size() < kMinSearchedSecret))
            continue;
        const std::string needle = secret.before + secret.text + secret.after;
        for (size_t pos = text.find(needle); pos != std::string_view::npos;
             pos = text.find(needle, pos + 1)) {
            const size_t from = pos + secret.before.size();
            const size_t to = from + secret.text.size();
            if (insideAMask(from, to))
                continue;
            std::fill(hide.begin() + static_cast<std::ptrdiff_t>(from),
                      hide.begin() + static_cast<std::ptrdiff_t>(to), true);
        }
    }
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (!hide[i]) {
            out += text[i++];
            continue;
        }
        out += mask;
        while (i < text.size() && hide[i])
            ++i;
    }
    return out;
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
            gSecrets.push_back({password, {}, {}});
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
        const std::string text = masked(raw, gSecrets);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    }

    std::vector<Secret> gSecrets;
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
