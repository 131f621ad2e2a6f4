// A CSV table: rows in order (row 0 first), each a qvCSVDataRowHolder; rows may differ in their
// number of cells. Filled by qvCSVHandler::ParseCSV or row by row by its user. Rows made here
// (by ParseCSV or add) belong to the table; a row passed to addRow is shared with the caller.
//
// Accessors given a row outside 0..noOfRows-1 write a debug line ("Index out of bounds
// exception:...") and give absent (getRow, getCellRaw) or the empty text (getCellSafe,
// getValidCell). No lock: one thread at a time.
//
// Parsed rows keep their cells in one shared block until getRow first asks for a row object;
// from then on that row is its object (the same one on every call).
#pragma once

#include "commons/csvhandler/qvCSVDataRowHolder.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::csvhandler {

class qvCSVDataHolder {
public:
    qvCSVDataHolder() = default;
    virtual ~qvCSVDataHolder() = default;

    // Wraps the list (adopted, not copied) in a new row and appends it.
    virtual void add(std::shared_ptr<commons::StringList> cells);
    virtual void addRow(std::shared_ptr<qvCSVDataRowHolder> row);
    // True exactly for 0 <= row < noOfRows; otherwise false and a debug line.
    [[nodiscard]] virtual bool checkValidRow(int32_t row) const;
    // An invalid index removes nothing and reports an internal error.
    virtual void deleteRow(int32_t row);
    // Index of the first row that is that very object; -1 when absent.
    [[nodiscard]] virtual int32_t findIndexOfRow(const qvCSVDataRowHolder* row) const;
    // Index of the first row whose getCellSafe(column) equals the text; -1 when none or absent.
    [[nodiscard]] virtual int32_t findRowIndexForData(int32_t column,
                                                      const std::optional<std::string>& text) const;
    [[nodiscard]] virtual std::optional<std::string> getCellRaw(int32_t row, int32_t column) const;
    [[nodiscard]] virtual std::string getCellSafe(int32_t row, int32_t column) const;
    [[nodiscard]] virtual int32_t getMaxNoOfColumns() const;
    // Null for an invalid row.
    [[nodiscard]] virtual std::shared_ptr<qvCSVDataRowHolder> getRow(int32_t row) const;
    [[nodiscard]] virtual std::string getValidCell(int32_t row, int32_t column) const;
    // Cell count of a row that must exist (std::out_of_range otherwise).
    [[nodiscard]] virtual int32_t noOfColumns(int32_t row) const;
    [[nodiscard]] virtual int32_t noOfRows() const;

private:
    friend class qvCSVHandler;

    // The cells of parsed rows, one after the other: cell i is text[ends[i - 1], ends[i]).
    struct ParsedCells {
        std::string text;
        std::vector<size_t> ends;
    };
    struct Row {
        mutable std::shared_ptr<qvCSVDataRowHolder> holder;  // made on first need
        size_t firstCell = 0;
        int32_t cellCount = 0;
    };

    // The row's object, made from the parsed cells when it has none yet.
    const std::shared_ptr<qvCSVDataRowHolder>& rowObject(const Row& row) const;
    // A parsed cell of a row without object, 0 <= column < cellCount.
    std::string_view parsedCell(const Row& row, int32_t column) const;
    // True when the cell can be read from the parsed block (no object, column in range).
    bool inParsedBlock(const Row& row, int32_t column) const {
        return !row.holder && column >= 0 && column < row.cellCount;
    }

    std::shared_ptr<const ParsedCells> gParsed;
    std::vector<Row> gRowHolderOL;
};

}  // namespace qorvel::csvhandler
