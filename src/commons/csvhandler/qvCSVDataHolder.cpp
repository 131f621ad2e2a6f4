#include "commons/csvhandler/qvCSVDataHolder.h"

#include "commons/qorvelComn_Diagnostics.h"

#include <algorithm>

namespace qorvel::csvhandler {

namespace qc = commons::qorvelComn;

void qvCSVDataHolder::add(std::shared_ptr<commons::StringList> cells) {
    gRowHolderOL.push_back(std::make_shared<qvCSVDataRowHolder>(std::move(cells)));
}

void qvCSVDataHolder::addRow(std::shared_ptr<qvCSVDataRowHolder> row) {
    gRowHolderOL.push_back(std::move(row));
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
        gRowHolderOL.erase(gRowHolderOL.begin() + row);
        return;
    }
    qc::showInternalError("Invalid row index " + std::to_string(row) +
                          " in qvCSVDataHolder for size " + std::to_string(noOfRows()));
}

int32_t qvCSVDataHolder::findIndexOfRow(const qvCSVDataRowHolder* row) const {
    for (size_t i = 0; i < gRowHolderOL.size(); ++i)
        if (gRowHolderOL[i].get() == row)
            return static_cast<int32_t>(i);
    return -1;
}

int32_t qvCSVDataHolder::findRowIndexForData(int32_t column,
                                             const std::optional<std::string>& text) const {
    if (!text)
        return -1;
    for (int32_t i = 0; i < noOfRows(); ++i)
        if (getCellSafe(i, column) == *text)
            return i;
    return -1;
}

std::shared_ptr<qvCSVDataRowHolder> qvCSVDataHolder::getRow(int32_t row) const {
    if (!checkValidRow(row))
        return nullptr;
    return gRowHolderOL[static_cast<size_t>(row)];
}

std::optional<std::string> qvCSVDataHolder::getCellRaw(int32_t row, int32_t column) const {
    if (!checkValidRow(row))
        return std::nullopt;
    return gRowHolderOL[static_cast<size_t>(row)]->getRowCellRaw(column);
}

std::string qvCSVDataHolder::getCellSafe(int32_t row, int32_t column) const {
    if (!checkValidRow(row))
        return std::string();
    return gRowHolderOL[static_cast<size_t>(row)]->getRowCellSafe(column);
}

std::string qvCSVDataHolder::getValidCell(int32_t row, int32_t column) const {
    if (!checkValidRow(row))
        return std::string();
    return gRowHolderOL[static_cast<size_t>(row)]->getRowValidCell(column);
}

int32_t qvCSVDataHolder::getMaxNoOfColumns() const {
    int32_t most = 0;
    for (const auto& r : gRowHolderOL)
        most = std::max(most, r->noOfColumns());
    return most;
}

int32_t qvCSVDataHolder::noOfColumns(int32_t row) const {
    if (row < 0 || row >= noOfRows())
        throw std::out_of_range("Index " + std::to_string(row) + " out of bounds for length " +
                                std::to_string(noOfRows()));
    return gRowHolderOL[static_cast<size_t>(row)]->noOfColumns();
}

int32_t qvCSVDataHolder::noOfRows() const {
    return static_cast<int32_t>(gRowHolderOL.size());
}

}  // namespace qorvel::csvhandler
