#include "commons/csvhandler/qvCSVHandler.h"

namespace qorvel::csvhandler {

namespace {

// The dialect read character by character: a delimiter is a token of its own and a run of
// other characters one token, so scanning runs at once gives the same fields as tokenising.
class Reader {
public:
    Reader(std::string_view text, bool lineFeedIsDelimiter)
        : gText(text), gLineFeed(lineFeedIsDelimiter) {}

    // Appends one field to field (whose current field starts at fieldStart); returns the delimiter
    // that ended it ('\n', ',') or 0 at the end of the text.
    char readField(std::string& field, size_t fieldStart) {
        const size_t n = gText.size();
        while (gPos < n) {
            const char c = gText[gPos];
            if (c == ',' || (c == '\n' && gLineFeed)) {
                ++gPos;
                return c;
            }
            if (c == '"') {
                readAfterQuote(field, fieldStart);
                continue;
            }
            const size_t start = gPos;
            while (gPos < n && !isDelimiter(gText[gPos]))
                ++gPos;
            field.append(gText.data() + start, gPos - start);
        }
        return 0;
    }

private:
    bool isDelimiter(char c) const { return c == '"' || c == ',' || (c == '\n' && gLineFeed); }

    // At a double quote: a doubled quote, or a quoted section up to its closing quote.
    void readAfterQuote(std::string& field, size_t fieldStart) {
        const size_t n = gText.size();
        if (gPos + 1 < n && gText[gPos + 1] == '"') {
            // A pair opening a field is an empty quoted field and adds nothing.
            if (field.size() > fieldStart)
                field.push_back('"');
            gPos += 2;
            return;
        }
        ++gPos;
        // Inside the section every character but the quote is text; an unclosed quote runs to
        // the end.
        for (;;) {
            const size_t q = gText.find('"', gPos);
            if (q == std::string_view::npos) {
                field.append(gText.data() + gPos, n - gPos);
                gPos = n;
                return;
            }
            field.append(gText.data() + gPos, q - gPos);
            if (q + 1 < n && gText[q + 1] == '"') {
                field.push_back('"');
                gPos = q + 2;
                continue;
            }
            gPos = q + 1;
            return;
        }
    }

    std::string_view gText;
    bool gLineFeed;
    size_t gPos = 0;
};

bool isTrimmed(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

}  // namespace

std::string qvCSVHandler::remove13(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', from)) {
        out.append(text.data() + from, cr - from);
        if (cr + 1 >= text.size() || text[cr + 1] != '\n')
            out.push_back('\n');
        from = cr + 1;
    }
    out.append(text.data() + from, text.size() - from);
    return out;
}

std::unique_ptr<qvCSVDataHolder> qvCSVHandler::ParseCSV(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    const std::string_view trimmed = text.substr(begin, end - begin);
    // Without a CR there is nothing to normalise: read the caller's text in place.
    const bool hasCR = trimmed.find('\r') != std::string_view::npos;
    const std::string copy = hasCR ? remove13(trimmed) : std::string();
    const std::string_view normalised = hasCR ? std::string_view(copy) : trimmed;

    // All cells go into one block, rows remember where theirs start.
    auto table = std::make_unique<qvCSVDataHolder>();
    auto parsed = std::make_shared<qvCSVDataHolder::ParsedCells>();
    parsed->text.reserve(normalised.size());
    Reader reader(normalised, true);
    size_t rowFirstCell = 0;
    for (;;) {
        const char ended = reader.readField(parsed->text, parsed->text.size());
        parsed->ends.push_back(parsed->text.size());
        if (ended == ',')
            continue;
        const size_t cells = parsed->ends.size() - rowFirstCell;
        table->gRowHolderOL.push_back(
            qvCSVDataHolder::Row{nullptr, rowFirstCell, static_cast<int32_t>(cells)});
        rowFirstCell = parsed->ends.size();
        if (ended == 0)
            break;
    }
    table->gParsed = std::move(parsed);
    return table;
}

void qvCSVHandler::parseCSVSingleLine(std::vector<std::string>& fields, std::string_view line) {
    Reader reader(line, false);
    for (;;) {
        std::string field;
        const char ended = reader.readField(field, 0);
        fields.push_back(std::move(field));
        if (ended == 0)
            return;
    }
}

}  // namespace qorvel::csvhandler
