// One row of a CSV table: an ordered list of cell texts (column 0 first). Cells are never
// absent. A row built from a StringList shares that list with the caller, so changes made
// through either side are seen by both.
//
// Three families of accessors differ only for a column out of range: raw (absent), safe (the
// empty text), valid (the empty text and a debug line). No lock: one thread at a time.
#pragma once

#include "commons/StringList.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qorvel::csvhandler {

class qvCSVDataRowHolder {
public:
    qvCSVDataRowHolder();
    // Adopts the list itself, not a copy (null: a new empty list).
    explicit qvCSVDataRowHolder(std::shared_ptr<commons::StringList> cells);
    virtual ~qvCSVDataRowHolder() = default;

    // Pattern "#######0.######" in the default locale, half-even (2.0 -> "2", 1/3 -> "0.333333").
    virtual void addCell(double value);
    // Widened to double first.
    virtual void addCell(float value);
    virtual void addCell(int32_t value);
    virtual void addCell(int64_t value);
    // Absent is stored as the empty text.
    virtual void addCell(const std::optional<std::string>& value);
    void addCell(const char* value) { addCell(std::optional<std::string>(value)); }

    // Any column outside the cells throws std::out_of_range.
    [[nodiscard]] virtual std::string getItemRaw(int32_t column) const;
    // Absent past the end; absent and a debug line for a negative column.
    [[nodiscard]] virtual std::optional<std::string> getRowCellRaw(int32_t column) const;
    // getRowCellRaw with absent turned into the empty text.
    [[nodiscard]] virtual std::string getRowCellSafe(int32_t column) const;
    // The empty text and a debug line for any column outside the cells.
    [[nodiscard]] virtual std::string getRowValidCell(int32_t column) const;
    [[nodiscard]] virtual int32_t noOfColumns() const;

    // The shared cell list.
    [[nodiscard]] const std::shared_ptr<commons::StringList>& cells() const { return gRowData; }

private:
    std::shared_ptr<commons::StringList> gRowData;
};

}  // namespace qorvel::csvhandler
