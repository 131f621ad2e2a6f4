/*
 * Brings column names, string values and URL parts into the form the SQL layer needs, in three
 * independent functions without shared state.
 */
#include "commons/sqllib/qvSQLText.h"

#include "commons/sqllib/qvSQLComn.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>

namespace qorvel::sqllib {

std::string sqlColumnName(std::string_view name) {
    size_t begin = 0, end = name.size();
    // Compared as unsigned: where char is signed, a UTF-8 byte of 0x80 or above is negative and
    // would be trimmed like a blank.
    while (begin < end && static_cast<unsigned char>(name[begin]) <= ' ')
        ++begin;
    while (end > begin && static_cast<unsigned char>(name[end - 1]) <= ' ')
        --end;
    std::string out(name.substr(begin, end - begin));
    bool ascii = true;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80)
            ascii = false;
        else if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    // ASCII names are already converted by the loop and skip the ICU round trip.
    if (ascii)
        return out;
    // The root locale's upper case, as the letters above: no Turkish dotted capital I.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(out);
    u.toUpper(icu::Locale::getRoot());
    out.clear();
    u.toUTF8String(out);
    return out;
}

std::string quotedSqlLiteral(const qvDatabaseType* kind, std::string_view text, bool national) {
    std::string out;
    // Room for both quotes and the N; escaping may still make the text grow.
    out.reserve(text.size() + 3);
    // A UTF-8 session needs no national literal, and PostgreSQL's (a blank-padded character
    // type) would drop trailing blanks; Firebird 3 does not take one.
    if (national && kind != &qvDatabaseType::Postgres && kind != &qvDatabaseType::Firebird)
        out += 'N';
    out += '\'';
    qvSQLComn::appendEscapedForSql(kind, text, out);
    out += '\'';
    return out;
}

std::string percentDecode(std::string_view text, bool plusIsBlank) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int v = 0;
            auto [p, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, v, 16);
            // Both digits must be used: "%41" becomes "A", while "%4G" stops after the 4 and its
            // percent sign is copied as plain text.
            if (ec == std::errc() && p == text.data() + i + 3) {
                out += static_cast<char>(v);
                i += 2;
                continue;
            }
        }
        out += plusIsBlank && text[i] == '+' ? ' ' : text[i];
    }
    return out;
}

}  // namespace qorvel::sqllib
