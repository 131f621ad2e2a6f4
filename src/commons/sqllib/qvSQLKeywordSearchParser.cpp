#include "commons/sqllib/qvSQLKeywordSearchParser.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/sqllib/qvSQLComn.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace qorvel::sqllib {

namespace {

// The text upper-cased as the databases' UPPER does it on the column: one character for one
// (the simple case mapping), so a character whose full upper case is longer (ß, ﬁ, ŉ) stays as
// it is. Bytes that are no UTF-8 become U+FFFD.
std::string upperOneForOne(const std::string& text) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    icu::UnicodeString upper;
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        upper.append(u_toupper(c));
        i += U16_LENGTH(c);
    }
    std::string out;
    upper.toUTF8String(out);
    return out;
}

}  // namespace

bool qvSQLKeywordSearchParser::CreateKeywordSearchSql(const commons::StringList& columns,
                                                      const std::string& searchText,
                                                      commons::ByRefString& result) {
    gFieldsSL.assign(&columns);
    gParsingErrorOccourred = false;
    commons::Lex3 tokens(upperOneForOne(searchText));
    std::string text = "(";
    text += ParseExpression(1, tokens);
    text += ')';
    result.value = std::move(text);
    return !gParsingErrorOccourred;
}

bool qvSQLKeywordSearchParser::CreateKeywordSearchSql(const std::optional<std::string>& column,
                                                      const std::string& searchText,
                                                      commons::ByRefString& result) {
    commons::StringList columns;
    columns.add(column ? *column : std::string());
    return CreateKeywordSearchSql(columns, searchText, result);
}

void qvSQLKeywordSearchParser::ShowParsingError(const std::string& message) {
    gParsingErrorOccourred = true;
    commons::qorvelComn::showInternalError(message);
}

std::string qvSQLKeywordSearchParser::wordCondition(const std::string& word) const {
    std::string literal = qvSQLComn::OldStyle_AddDuplicateQuotesForSql(word);
    // PostgreSQL's LIKE takes a backslash as its escape, other kinds have none: with an explicit
    // ESCAPE and the backslashes doubled, a backslash is an ordinary character on every kind
    // (words without one keep the plain pattern).
    std::string_view escape;
    if (literal.find('\\') != std::string::npos) {
        std::string doubled;
        doubled.reserve(literal.size() + 8);
        for (char c : literal) {
            doubled += c;
            if (c == '\\')
                doubled += c;
        }
        literal = std::move(doubled);
        escape = " ESCAPE '\\'";
    }
    std::string alternatives;
    for (int32_t i = 0; i < gFieldsSL.count(); ++i) {
        const std::string column = gFieldsSL.item(i);
        if (column.empty())
            continue;
        if (!alternatives.empty())
            alternatives += " OR ";
        alternatives += "(UPPER(";
        alternatives += column;
        alternatives += ") LIKE '%";
        alternatives += literal;
        alternatives += "%'";
        alternatives += escape;
        alternatives += ')';
    }
    std::string condition = "(";
    condition += alternatives;
    condition += ')';
    return condition;
}

std::string qvSQLKeywordSearchParser::ParseExpression(int32_t level, commons::Lex3& tokens) {
    std::string result;
    std::string token = tokens.getToken();
    if (token.empty()) {
        if (level > 1)
            ShowParsingError("A ')' is missing");
        return result;
    }
    if (token == ")") {
        if (level == 1)
            ShowParsingError("An extra ) was found");
        return result;
    }
    for (;;) {
        if (token == "/") {
            ShowParsingError("Error in keyword string: need another word or expr before '/' ");
        } else if (token == "(") {
            if (level >= MAX_NESTING) {
                ShowParsingError("Brackets are nested too deeply");
                return result;
            }
            result += '(';
            result += ParseExpression(level + 1, tokens);
            result += ')';
        } else {
            result += wordCondition(token);
        }
        token = tokens.getToken();
        if (token == "/") {
            result += " OR ";
        } else if (token == ")") {
            tokens.returnToken(token);
        } else if (!token.empty()) {
            tokens.returnToken(token);
            result += " AND ";
        }
        token = tokens.getToken();
        if (token.empty()) {
            if (level > 1)
                ShowParsingError("A ')' is missing");
            return result;
        }
        if (token == ")") {
            if (level == 1)
                ShowParsingError("An extra ) was found");
            return result;
        }
    }
}

}  // namespace qorvel::sqllib
