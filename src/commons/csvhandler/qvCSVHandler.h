// Reader of comma-separated text into a qvCSVDataHolder. There is no writer, and nothing here
// reads or writes files: callers load the text themselves. Stateless; any thread.
//
// The dialect is the library's own, not RFC 4180: the whole text is trimmed of characters up
// to U+0020 at both ends; CR LF and then lone CR become LF; a double quote opens a quoted
// section wherever it stands in a field and text after the closing quote stays in the same
// field; inside a section a doubled quote is one quote; an unclosed quote runs to the end.
// Parsing never fails: the table has at least one row and every row at least one cell.
#pragma once

#include "commons/csvhandler/qvCSVDataHolder.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::csvhandler {

class qvCSVHandler {
public:
    qvCSVHandler() = default;

    [[nodiscard]] static std::unique_ptr<qvCSVDataHolder> ParseCSV(std::string_view text);
    // Appends the fields of one line to the caller's list (not cleared first). Only the double
    // quote and the comma are special: line ends are ordinary text; no trimming.
    static void parseCSVSingleLine(std::vector<std::string>& fields, std::string_view line);
    // Every CR LF becomes LF, then every remaining CR becomes LF.
    [[nodiscard]] static std::string remove13(std::string_view text);
};

}  // namespace qorvel::csvhandler
