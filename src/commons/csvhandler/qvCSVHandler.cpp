#include "commons/csvhandler/qvCSVHandler.h"

#include <optional>

namespace qorvel::csvhandler {

namespace {

// Tokens of a text: every delimiter character alone, every run of other characters whole;
// the empty view at the end. One token can be pushed back, which is all the parser needs.
class Tokens {
public:
    Tokens(std::string_view text, bool lineFeedIsDelimiter)
        : gText(text), gLineFeed(lineFeedIsDelimiter) {}

    std::string_view get() {
        if (gPushed) {
            std::string_view t = *gPushed;
            gPushed.reset();
            return t;
        }
        if (gPos >= gText.size())
            return {};
        const size_t start = gPos;
        if (isDelimiter(gText[gPos]))
            return gText.substr(gPos++, 1);
        while (gPos < gText.size() && !isDelimiter(gText[gPos]))
            ++gPos;
        return gText.substr(start, gPos - start);
    }
    void pushBack(std::string_view token) { gPushed = token; }

private:
    bool isDelimiter(char c) const { return c == '"' || c == ',' || (gLineFeed && c == '\n'); }

    std::string_view gText;
    bool gLineFeed;
    size_t gPos = 0;
    std::optional<std::string_view> gPushed;
};

bool isQuote(std::string_view t) {
    return t.size() == 1 && t[0] == '"';
}

// The rest of a quoted section, up to its closing quote or the end of the text.
void GetFieldData(Tokens& lex, std::string& field) {
    for (;;) {
        std::string_view t = lex.get();
        if (t.empty())
            return;
        if (isQuote(t)) {
            std::string_view next = lex.get();
            if (isQuote(next)) {
                field.push_back('"');
                continue;
            }
            lex.pushBack(next);
            return;
        }
        field.append(t);
    }
}

// A quote token was just read: a doubled quote or a quoted section.
void readAfterQuote(Tokens& lex, std::string& field) {
    std::string_view next = lex.get();
    if (isQuote(next)) {
        // A pair opening a field is an empty quoted field and adds nothing.
        if (!field.empty())
            field.push_back('"');
        return;
    }
    lex.pushBack(next);
    GetFieldData(lex, field);
}

bool isTrimmed(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

}  // namespace

std::string qvCSVHandler::remove13(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r')
            out.push_back(c);
        else if (i + 1 >= text.size() || text[i + 1] != '\n')
            out.push_back('\n');
    }
    return out;
}

std::unique_ptr<qvCSVDataHolder> qvCSVHandler::ParseCSV(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    const std::string normalised = remove13(text.substr(begin, end - begin));

    auto table = std::make_unique<qvCSVDataHolder>();
    Tokens lex(normalised, true);
    std::string field;
    auto row = std::make_shared<commons::StringList>();
    for (;;) {
        std::string_view t = lex.get();
        if (t.empty())
            break;
        if (t.size() == 1 && t[0] == '\n') {
            row->add(std::move(field));
            field.clear();
            table->add(std::move(row));
            row = std::make_shared<commons::StringList>();
        } else if (t.size() == 1 && t[0] == ',') {
            row->add(std::move(field));
            field.clear();
        } else if (isQuote(t)) {
            readAfterQuote(lex, field);
        } else {
            field.append(t);
        }
    }
    row->add(std::move(field));
    table->add(std::move(row));
    return table;
}

void qvCSVHandler::parseCSVSingleLine(std::vector<std::string>& fields, std::string_view line) {
    Tokens lex(line, false);
    std::string field;
    for (;;) {
        std::string_view t = lex.get();
        if (t.empty())
            break;
        if (t.size() == 1 && t[0] == ',') {
            fields.push_back(std::move(field));
            field.clear();
        } else if (isQuote(t)) {
            readAfterQuote(lex, field);
        } else {
            field.append(t);
        }
    }
    fields.push_back(std::move(field));
}

}  // namespace qorvel::csvhandler
