// Turns a user's keyword search text into an SQL condition over given columns: every word must
// occur (case ignored: the word is upper-cased one character for one, as UPPER does on the
// column, so ß or ﬁ stay as they are) in at least one column; "/" between terms means either, "("
// and ")" group (each standing alone between blanks). Words are written as standard SQL string
// literals (quotes doubled), which relies on standard_conforming_strings being on, as the
// PostgreSQL driver pins it. Column expressions come from the program and are written as given.
//
// Errors are reported through the internal-error output and the boolean result; brackets
// nested deeper than MAX_NESTING are a parse error. One instance serves one thread at a time.
#pragma once

#include "commons/ByRefString.h"
#include "commons/Lex3.h"
#include "commons/StringList.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace qorvel::sqllib {

class KeywordSearchParser_InvalidSearchStringException : public std::runtime_error {
public:
    KeywordSearchParser_InvalidSearchStringException()
        : std::runtime_error("Invalid search string") {}
    explicit KeywordSearchParser_InvalidSearchStringException(const std::string& message)
        : std::runtime_error(message) {}
};

class qvSQLKeywordSearchParser {
public:
    // Deeper groups are refused: each level is one recursion of the parser.
    static constexpr int32_t MAX_NESTING = 64;

    qvSQLKeywordSearchParser() = default;
    virtual ~qvSQLKeywordSearchParser() = default;

    // result gets "(" + condition + ")" in both cases; true when no parse error was reported.
    virtual bool CreateKeywordSearchSql(const commons::StringList& columns,
                                        const std::string& searchText,
                                        commons::ByRefString& result);
    virtual bool CreateKeywordSearchSql(const std::optional<std::string>& column,
                                        const std::string& searchText,
                                        commons::ByRefString& result);
    virtual std::string ParseExpression(int32_t level, commons::Lex3& tokens);
    virtual void ShowParsingError(const std::string& message);

    [[nodiscard]] bool parsingErrorOccurred() const { return gParsingErrorOccourred; }

private:
    std::string wordCondition(const std::string& word) const;

    commons::StringList gFieldsSL;
    bool gParsingErrorOccourred = false;
};

}  // namespace qorvel::sqllib
