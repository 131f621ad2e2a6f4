/*
 * Keeps table rows in two forms: a range of cells in the text block shared by parsed rows, or a
 * row object. Cell reads test which form a row has, then slice the block or ask the object.
 * rowObject moves a row from the first form to the second, and from then on the object alone
 * decides the row's contents and length. The switch happens inside const methods, so even a read
 * can change the table's state.
 */
#include "commons/csvhandler/qvCSVDataHolder.h"

#include "commons/qorvelComn_Diagnostics.h"

#include <algorithm>

namespace qorvel::csvhandler {

namespace qc = commons::qorvelComn;

const std::shared_ptr<qvCSVDataRowHolder>& qvCSVDataHolder::rowObject(const Row& row) const {
    if (!row.holder) {
        auto cells = std::make_shared<commons::StringList>();
        // The holder is set only after all cells are copied, so an exception on the way leaves the
        // row readable from the block.
        for (int32_t c = 0; c < row.cellCount; ++c)
            cells->add(std::string(parsedCell(row, c)));
        row.holder = std::make_shared<qvCSVDataRowHolder>(std::move(cells));
    }
    return row.holder;
}

std::string_view qvCSVDataHolder::parsedCell(const Row& row, int32_t column) const {
    const size_t i = row.firstCell + static_cast<size_t>(column);
    // Only end offsets are stored, so a cell starts where the one before it ends. With text "abcd"
    // and ends {2, 2, 4}, cell 1 is empty and cell 2 is "cd". The indexes are not checked here.
    const size_t begin = i == 0 ? 0 : gParsed->ends[i - 1];
    return std::string_view(gParsed->text).substr(begin, gParsed->ends[i] - begin);
}

void qvCSVDataHolder::add(std::shared_ptr<commons::StringList> cells) {
    gRowHolderOL.push_back(Row{std::make_shared<qvCSVDataRowHolder>(std::move(cells))});
}

void qvCSVDataHolder::addRow(std::shared_ptr<qvCSVDataRowHolder> row) {
    // A null pointer acts as a row without cells: cellCount stays 0, and rowObject later gives it
    // an empty object.
    gRowHolderOL.push_back(Row{std::move(row)});
}

bool qvCSVDataHolder::checkValidRow(int32_t row) const {
    if (row >= 0 && row < noOfRows())
        return true;
    qc::deb("Index out of bounds exception: row " + std::to_string(row) + " of a table with " +
            std::to_string(noOfRows()) + " rows");
    return false;
}

void qvCSVDataHolder::deleteRow(int32_t row) {
    if (row >= 0 && row < noOfRows()) {
        // Later rows move down by one, but their firstCell values stay valid because the block
        // itself is not touched.
        gRowHolderOL.erase(gRowHolderOL.begin() + row);
        return;
    }
    qc::showInternalError("Invalid row index " + std::to_string(row) +
                          " in qvCSVDataHolder for size " + std::to_string(noOfRows()));
}

int32_t qvCSVDataHolder::findIndexOfRow(const qvCSVDataRowHolder* row) const {
    for (size_t i = 0; i < gRowHolderOL.size(); ++i)
        if (gRowHolderOL[i].holder && gRowHolderOL[i].holder.get() == row)
            return static_cast<int32_t>(i);
    return -1;
}

int32_t qvCSVDataHolder::findRowIndexForData(int32_t column,
                                             const std::optional<std::string>& text) const {
    if (!text)
        return -1;
    for (int32_t i = 0; i < noOfRows(); ++i) {
        const Row& row = gRowHolderOL[static_cast<size_t>(i)];
        // A column the row lacks reads as the empty text, so a search for the empty text also
        // finds a row that is too short.
        if (inParsedBlock(row, column) ? parsedCell(row, column) == *text
                                       : getCellSafe(i, column) == *text)
            return i;
    }
    return -1;
}

std::shared_ptr<qvCSVDataRowHolder> qvCSVDataHolder::getRow(int32_t row) const {
    if (!checkValidRow(row))
        return nullptr;
    return rowObject(gRowHolderOL[static_cast<size_t>(row)]);
}

std::optional<std::string> qvCSVDataHolder::getCellRaw(int32_t row, int32_t column) const {
    if (!checkValidRow(row))
        return std::nullopt;
    const Row& r = gRowHolderOL[static_cast<size_t>(row)];
    if (inParsedBlock(r, column))
        return std::string(parsedCell(r, column));
    // A parsed row asked for a column it lacks also gets here, and so gains its object just to
    // have the out-of-range rule applied.
    return rowObject(r)->getRowCellRaw(column);
}

std::string qvCSVDataHolder::getCellSafe(int32_t row, int32_t column) const {
    if (!checkValidRow(row))
        return std::string();
    const Row& r = gRowHolderOL[static_cast<size_t>(row)];
    if (inParsedBlock(r, column))
        return std::string(parsedCell(r, column));
    return rowObject(r)->getRowCellSafe(column);
}

std::string qvCSVDataHolder::getValidCell(int32_t row, int32_t column) const {
    if (!checkValidRow(row))
        return std::string();
    const Row& r = gRowHolderOL[static_cast<size_t>(row)];
    if (inParsedBlock(r, column))
        return std::string(parsedCell(r, column));
    return rowObject(r)->getRowValidCell(column);
}

int32_t qvCSVDataHolder::getMaxNoOfColumns() const {
    int32_t most = 0;
    // The object's own count comes first, since cells may have been added to it after cellCount
    // was set.
    for (const auto& r : gRowHolderOL)
        most = std::max(most, r.holder ? r.holder->noOfColumns() : r.cellCount);
    return most;
}

int32_t qvCSVDataHolder::noOfColumns(int32_t row) const {
    if (row < 0 || row >= noOfRows())
        throw std::out_of_range("Index " + std::to_string(row) + " out of bounds for length " +
                                std::to_string(noOfRows()));
    const Row& r = gRowHolderOL[static_cast<size_t>(row)];
    return r.holder ? r.holder->noOfColumns() : r.cellCount;
}

int32_t qvCSVDataHolder::noOfRows() const {
    return static_cast<int32_t>(gRowHolderOL.size());
}

}  // namespace qorvel::csvhandler
