/*
 * Translates keyword text into a bracketed SQL condition by recursive descent.
 * CreateKeywordSearchSql stores the columns, upper-cases the text and splits it with Lex3;
 * ParseExpression reads the tokens, calling itself for a bracketed group and wordCondition for a
 * word. Errors do not stop the caller by exception: ShowParsingError sets gParsingErrorOccourred,
 * which becomes the result. The columns and that flag are members, so one instance can handle one
 * search at a time.
 */
#include "commons/sqllib/qvSQLKeywordSearchParser.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/sqllib/qvSQLComn.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace qorvel::sqllib {

bool qvSQLKeywordSearchParser::CreateKeywordSearchSql(const commons::StringList& columns,
                                                      const std::string& searchText,
                                                      commons::ByRefString& result) {
    // Both members are set anew so that columns or an error from an earlier search on this
    // instance do not carry over.
    gFieldsSL.assign(&columns);
    gParsingErrorOccourred = false;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(searchText);
    // The database's UPPER has no Turkish dotted capital I.
    u.toUpper(icu::Locale::getRoot());
    std::string upper;
    u.toUTF8String(upper);
    commons::Lex3 tokens(upper);
    std::string text = "(";
    // With the single column name, "red / blue" gives (((UPPER(name) LIKE '%RED%')) OR
    // ((UPPER(name) LIKE '%BLUE%'))).
    text += ParseExpression(1, tokens);
    text += ')';
    result.value = std::move(text);
    return !gParsingErrorOccourred;
}

bool qvSQLKeywordSearchParser::CreateKeywordSearchSql(const std::optional<std::string>& column,
                                                      const std::string& searchText,
                                                      commons::ByRefString& result) {
    commons::StringList columns;
    // An absent column becomes an empty name, which wordCondition skips.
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
        // Going byte by byte works for UTF-8, as the bytes of a multi-byte character are never
        // equal to a backslash. The word A\B becomes A\\B in the pattern.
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
        // The test is on the text built so far, not on the index, so skipped empty columns leave
        // no stray OR.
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

// Reads terms until the text ends or a ")" closes this level. Level 1 is the whole text and may
// end just at the end of input; deeper levels must end at a ")", which they consume.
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
            // The outermost call is level 1, so 63 open brackets are accepted and the 64th is
            // refused.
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
            // The bracket is put back so that the read below sees it and ends this level without
            // adding an operator.
            tokens.returnToken(token);
        } else if (!token.empty()) {
            // Two terms side by side mean AND. The second was read just to find that out, so it is
            // put back and read again below as the next term.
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
