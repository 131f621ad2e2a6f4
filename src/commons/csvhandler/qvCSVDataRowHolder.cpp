/*
 * Holds one row as a list of texts, turning numbers into text as they are added at the end. Both
 * constructors make sure that a list exists, so the other methods use gRowData without a null
 * test. The readers share that list and differ in how they answer a column outside it.
 */
#include "commons/csvhandler/qvCSVDataRowHolder.h"

#include "commons/qorvelComn_Diagnostics.h"

#include <unicode/decimfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <stdexcept>

namespace qorvel::csvhandler {

namespace qc = commons::qorvelComn;

namespace {

void outOfBounds(int32_t column, int32_t count) {
    qc::deb("Index out of bounds exception: column " + std::to_string(column) + " of a row with " +
            std::to_string(count) + " cells");
}

}  // namespace

qvCSVDataRowHolder::qvCSVDataRowHolder() : gRowData(std::make_shared<commons::StringList>()) {}

qvCSVDataRowHolder::qvCSVDataRowHolder(std::shared_ptr<commons::StringList> cells)
    : gRowData(cells ? std::move(cells) : std::make_shared<commons::StringList>()) {}

void qvCSVDataRowHolder::addCell(double value) {
    // A fresh formatter each time: the default locale may change between calls.
    UErrorCode status = U_ZERO_ERROR;
    // No grouping, at least one digit before the separator and up to six after it. The separator
    // follows the locale, so 1.5 can become "1,5".
    icu::DecimalFormat fmt(icu::UnicodeString("#######0.######"), status);
    if (U_FAILURE(status))
        throw std::runtime_error("number pattern refused by ICU");
    // Ties go to the even digit: 0.0078125 gives "0.007812" and 0.0234375 gives "0.023438".
    fmt.setRoundingMode(icu::DecimalFormat::kRoundHalfEven);
    icu::UnicodeString text;
    fmt.format(value, text);
    std::string out;
    text.toUTF8String(out);
    gRowData->add(std::move(out));
}

// Widening can expose the float's inexactness: 1234.1f is stored as "1234.099976".
void qvCSVDataRowHolder::addCell(float value) {
    addCell(static_cast<double>(value));
}

// Integers bypass ICU, so their digits do not depend on the default locale.
void qvCSVDataRowHolder::addCell(int32_t value) {
    gRowData->add(std::to_string(value));
}

void qvCSVDataRowHolder::addCell(int64_t value) {
    gRowData->add(std::to_string(value));
}

void qvCSVDataRowHolder::addCell(const std::optional<std::string>& value) {
    gRowData->add(value);
}

std::string qvCSVDataRowHolder::getItemRaw(int32_t column) const {
    return gRowData->item(column);
}

std::optional<std::string> qvCSVDataRowHolder::getRowCellRaw(int32_t column) const {
    const int32_t count = gRowData->count();
    if (column < 0) {
        outOfBounds(column, count);
        return std::nullopt;
    }
    if (column >= count)
        return std::nullopt;
    return gRowData->item(column);
}

std::string qvCSVDataRowHolder::getRowCellSafe(int32_t column) const {
    // A negative column still writes the debug line, because the call goes through getRowCellRaw.
    return getRowCellRaw(column).value_or(std::string());
}

std::string qvCSVDataRowHolder::getRowValidCell(int32_t column) const {
    const int32_t count = gRowData->count();
    if (column < 0 || column >= count) {
        outOfBounds(column, count);
        return std::string();
    }
    return gRowData->item(column);
}

int32_t qvCSVDataRowHolder::noOfColumns() const {
    return gRowData->count();
}

}  // namespace qorvel::csvhandler
