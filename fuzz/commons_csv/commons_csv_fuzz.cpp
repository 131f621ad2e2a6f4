// CSV text (the thread status file and any caller's text): any input parses without reading
// out of bounds, every row has a cell, the reader's fast scanner gives the same table as the
// dialect's definition over Lex3 tokens, and a table whose cells the dialect can carry comes
// back unchanged after being written with every cell quoted and parsed again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commons/Lex3.h"
#include "commons/csvhandler/qvCSVHandler.h"

using qorvel::csvhandler::qvCSVDataHolder;
using qorvel::csvhandler::qvCSVHandler;

namespace {

using Cells = std::vector<std::vector<std::string>>;

// The cells read from the parsed block, then again through the row objects.
Cells cellsOf(const qvCSVDataHolder& t) {
    Cells out;
    for (int32_t r = 0; r < t.noOfRows(); ++r) {
        std::vector<std::string> cells;
        for (int32_t c = 0; c < t.noOfColumns(r); ++c)
            cells.push_back(t.getCellSafe(r, c));
        out.push_back(std::move(cells));
    }
    for (int32_t r = 0; r < t.noOfRows(); ++r) {
        auto row = t.getRow(r);
        if (!row || row->noOfColumns() < 1 || row != t.getRow(r))
            std::abort();
        for (int32_t c = 0; c < row->noOfColumns(); ++c)
            if (row->getItemRaw(c) != out[static_cast<size_t>(r)][static_cast<size_t>(c)])
                std::abort();
        if (row->getRowCellSafe(row->noOfColumns()) != "")
            std::abort();
    }
    return out;
}

// Every cell quoted, quotes doubled; rows end in LF.
std::string quotedText(const Cells& cells) {
    std::string out;
    for (size_t r = 0; r < cells.size(); ++r) {
        if (r > 0)
            out += '\n';
        for (size_t c = 0; c < cells[r].size(); ++c) {
            if (c > 0)
                out += ',';
            out += '"';
            for (char ch : cells[r][c]) {
                if (ch == '"')
                    out += '"';
                out += ch;
            }
            out += '"';
        }
    }
    return out;
}

// A quoted cell that starts with a quote opens with a pair, which the dialect reads as empty.
bool dialectCarries(const Cells& cells) {
    for (const auto& row : cells)
        for (const auto& cell : row)
            if (!cell.empty() && cell[0] == '"')
                return false;
    return true;
}

// The dialect as defined: Lex3 tokens with the quote, line feed and comma as delimiters.
std::string quotedSection(qorvel::commons::Lex3& lex) {
    std::string out;
    for (std::string t = lex.getToken(); !t.empty(); t = lex.getToken()) {
        if (t != "\"") {
            out += t;
            continue;
        }
        std::string next = lex.getToken();
        if (next != "\"") {
            lex.returnToken(next);
            break;
        }
        out += '"';
    }
    return out;
}

Cells byDefinition(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20)
        --e;
    qorvel::commons::Lex3 lex(qvCSVHandler::remove13(text.substr(b, e - b)), "\"\n,", true);
    Cells out(1);
    std::string field;
    for (std::string t = lex.getToken(); !t.empty(); t = lex.getToken()) {
        if (t == "\n") {
            out.back().push_back(field);
            field.clear();
            out.emplace_back();
        } else if (t == ",") {
            out.back().push_back(field);
            field.clear();
        } else if (t == "\"") {
            std::string next = lex.getToken();
            if (next == "\"") {
                if (!field.empty())
                    field += '"';
            } else {
                lex.returnToken(next);
                field += quotedSection(lex);
            }
        } else {
            field += t;
        }
    }
    out.back().push_back(field);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto table = qvCSVHandler::ParseCSV(text);
    if (table->noOfRows() < 1)
        std::abort();
    const Cells cells = cellsOf(*table);
    if (size <= 4096 && cells != byDefinition(text))
        std::abort();
    for (const auto& row : cells)
        for (const auto& cell : row)
            if (cell.find('\r') != std::string::npos)
                std::abort();
    if (dialectCarries(cells)) {
        const auto again = qvCSVHandler::ParseCSV(quotedText(cells));
        if (cellsOf(*again) != cells)
            std::abort();
    }
    std::vector<std::string> fields;
    qvCSVHandler::parseCSVSingleLine(fields, text);
    if (fields.empty())
        std::abort();
    return 0;
}
