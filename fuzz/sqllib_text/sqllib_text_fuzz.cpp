// Text into SQL literals and keyword searches: any input is escaped or refused (invalid UTF-8)
// cleanly, the escaped body read back as SQL reads it gives the input again (no character ends
// the literal early), and the keyword parser returns for any search text.
#include "commons/qorvelComn_Strings.h"
#include "commons/sqllib/qvSQLComn.h"
#include "commons/sqllib/qvSQLKeywordSearchParser.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

using namespace qorvel::sqllib;

namespace {

// What the database makes of '<body>': quotes doubled, and '||CHR(n ...)||' or
// '||ASCII_CHAR(n)||' pieces.
std::string readBack(std::string_view body) {
    std::string out;
    size_t i = 0;
    while (i < body.size()) {
        if (body[i] != '\'') {
            out += body[i++];
            continue;
        }
        if (body.substr(i, 2) == "''") {
            out += '\'';
            i += 2;
            continue;
        }
        if (body.substr(i, 7) == "'||CHR(")
            i += 7;
        else if (body.substr(i, 14) == "'||ASCII_CHAR(")
            i += 14;
        else
            std::abort();  // a quote that would end the literal
        uint32_t code = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9')
            code = code * 10 + static_cast<uint32_t>(body[i++] - '0');
        const size_t close = body.find(")||'", i);
        if (close == std::string_view::npos)
            std::abort();
        i = close + 4;
        qorvel::commons::qorvelComn::appendUtf8(out, static_cast<char32_t>(code));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const qvDatabaseType* kind :
         {&qvDatabaseType::Oracle, &qvDatabaseType::Postgres, &qvDatabaseType::Firebird}) {
        try {
            if (readBack(qvSQLComn::escapeForSql(kind, text)) != text)
                std::abort();
        } catch (const std::invalid_argument&) {
        }
    }
    qvSQLKeywordSearchParser parser;
    qorvel::commons::ByRefString result;
    (void)parser.CreateKeywordSearchSql(std::string("NAME"), std::string(text), result);
    return 0;
}
