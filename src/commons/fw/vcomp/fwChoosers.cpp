/*
 * Turns drop-down choices into a date or a time and back. The lists work by position, not by text:
 * position 0 is the empty option, and the position of a label is the number from which getDate
 * computes and which setDate or setTime puts back. The label arrays, the arithmetic in getDate and
 * its inverse in the setters therefore have to change together. Day, month, hour and minute labels
 * are built once and shared, while the year labels follow from the start year fixed when the
 * chooser is constructed.
 */
#include "commons/fw/vcomp/fwChoosers.h"

#include "commons/ByRefInt.h"
#include "commons/qorvelComn_Values.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace qorvel::fw::vcomp {

namespace qc = commons::qorvelComn;
using commons::cusTrilian;

// These carry no data: startYearFor tells them apart by address, which is why the class cannot be
// copied.
const fwDateLCBXShowYear fwDateLCBXShowYear::All;
const fwDateLCBXShowYear fwDateLCBXShowYear::OnlyFuture;
const fwDateLCBXShowYear fwDateLCBXShowYear::OnlyPast;

namespace {

// Has to give the same text as setFullName with this prefix, because the lists are named before
// the constructor body sets the chooser's own name.
std::string fullNameOf(const std::string& owner, const std::string& name) {
    return "KVDS_" + owner + "_" + name;
}

// numbered(3) gives an empty text, 1, 2 and 3, so the label at position i reads i.
OptionTexts numbered(int32_t count) {
    OptionTexts t{std::string()};
    for (int32_t i = 1; i <= count; ++i)
        t.emplace_back(std::to_string(i));
    return t;
}

const OptionTexts& dayArray() {
    static const OptionTexts t = numbered(31);
    return t;
}

const OptionTexts& monthArray() {
    static const OptionTexts t{"",    "Jan", "Feb",  "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sept", "Oct", "Nov", "Dec"};
    return t;
}

const OptionTexts& hourArray() {
    static const OptionTexts t = [] {
        OptionTexts h = numbered(23);
        h[12] = "12 Noon";
        // Position 0 is already the empty option, so hour 0 moves to position 24; getDate and
        // setTime convert between the two.
        h.emplace_back("00 Midnight");
        return h;
    }();
    return t;
}

const OptionTexts& minArray() {
    static const OptionTexts t = [] {
        OptionTexts m{std::string()};
        char text[8];
        // Position p reads 5 * p - 5: position 1 is 00 and position 12 is 55.
        for (int32_t k = 0; k < 12; ++k) {
            std::snprintf(text, sizeof text, "%02d", 5 * k);
            m.emplace_back(text);
        }
        return m;
    }();
    return t;
}

// The chooser's own error line, on a line of its own after its lists.
void writeErrorLine(fwBrowserLink& link, const fwPageComponent* chooser) {
    const fwValidationError* e = link.getErrorObjectForComponent(chooser);
    if (!e)
        return;
    std::string line = xmlOf(link) ? "<br />" : "<br>";
    line += fwVisualComponent::gErrorTagPrefix;
    line += qc::formatForHtml(&link, e->gErrorMessage);
    line += fwVisualComponent::gErrorTagSuffix;
    link.println(line);
}

}  // namespace

// ---- fwDateLCBX

fwDateLCBX::fwDateLCBX(const fwPage& page, const std::string& name, const fwDateLCBXShowYear& years)
    : fwDateLCBX(ownerOfPage(page), name, years) {}
fwDateLCBX::fwDateLCBX(const std::string& owner, const std::string& name,
                       const fwDateLCBXShowYear& years)
    : fwDateLCBX(fullNameOf(owner, name), owner, name, startYearFor(years)) {}

// The year list takes the startYear parameter and not gStartYear, since gStartYear is declared
// after the lists and is still unset while they are built.
fwDateLCBX::fwDateLCBX(const std::string& fullName, const std::string& owner,
                       const std::string& name, int32_t startYear)
    : DayLCBX(fullName, "DayLCBX", dayArray(), -1, false),
      MonthLCBX(fullName, "MonthLCBX", monthArray(), -1, false),
      YearLCBX(fullName, "YearLCBX", getYearArray(startYear), -1, false),
      gStartYear(startYear) {
    setFullName("KVDS_", owner, name);
}

int32_t fwDateLCBX::getCurrentYear() {
    commons::ByRefInt y;
    qc::DecodeDate(qc::Date(qc::datesNowMs()), &y, nullptr, nullptr);
    return y.value;
}

// With 2024 as the current year, All covers 2020 to 2029, OnlyFuture 2024 to 2033 and OnlyPast
// 2015 to 2024.
int32_t fwDateLCBX::startYearFor(const fwDateLCBXShowYear& years) {
    const int32_t y = getCurrentYear();
    if (&years == &fwDateLCBXShowYear::All)
        return y - 4;
    if (&years == &fwDateLCBXShowYear::OnlyFuture)
        return y;
    return y - 9;
}

OptionTexts fwDateLCBX::getYearArray(int32_t startYear) {
    OptionTexts t{std::string()};
    for (int32_t k = 0; k < 10; ++k)
        t.emplace_back(std::to_string(startYear + k));
    return t;
}

void fwDateLCBX::generateHtml(fwBrowserLink& link) {
    DayLCBX.generateHtml(link);
    MonthLCBX.generateHtml(link);
    YearLCBX.generateHtml(link);
    writeErrorLine(link, this);
}

const cusTrilian& fwDateLCBX::getDate(fwBrowserLink& link, commons::ByRefDate& out) {
    out.value.reset();
    const int32_t d = DayLCBX.itemIndex(link);
    const int32_t m = MonthLCBX.itemIndex(link);
    const int32_t y = YearLCBX.itemIndex(link);
    // An empty day counts as no choice when the other two lists are empty as well; beside a chosen
    // month or year it is an incomplete date.
    if (d == 0)
        return m == 0 && y == 0 ? cusTrilian::trFalse : cusTrilian::trOther;
    if (d < 0 || m <= 0 || y <= 0)
        return cusTrilian::trOther;
    // Lenient: 31 April is 1 May. A forged position far beyond the window stays in 32 bits:
    // positions are parsed as 32-bit values and the start year is a calendar year.
    const int64_t year = static_cast<int64_t>(gStartYear) + y - 1;
    if (year > 9999999)
        return cusTrilian::trOther;
    // With a start year of 2020, year position 5 gives 2020 + 5 - 1 = 2024; month and day
    // positions are the calendar numbers themselves.
    out.value = qc::EncodeDate(static_cast<int32_t>(year), m, d).getTime();
    return cusTrilian::trTrue;
}

void fwDateLCBX::setDate(fwBrowserLink& link, const qc::OptDate& date) {
    if (qc::isNull(date)) {
        DayLCBX.setItemIndex(link, -1);
        MonthLCBX.setItemIndex(link, -1);
        YearLCBX.setItemIndex(link, -1);
        return;
    }
    commons::ByRefInt y, m, d;
    qc::DecodeDate(*date, &y, &m, &d);
    DayLCBX.setItemIndex(link, d.value);
    MonthLCBX.setItemIndex(link, m.value);
    // The inverse of getDate: 2024 with a start year of 2020 goes to position 5.
    YearLCBX.setItemIndex(link, y.value - gStartYear + 1);
}

// ---- fwTimeLCBX

fwTimeLCBX::fwTimeLCBX(const fwPage& page, const std::string& name)
    : fwTimeLCBX(ownerOfPage(page), name) {}
// ListsOf carries the finished name to the private constructor, so both lists get the same text
// from one computation.
fwTimeLCBX::fwTimeLCBX(const std::string& owner, const std::string& name)
    : fwTimeLCBX(ListsOf{fullNameOf(owner, name)}) {
    setFullName("KVDS_", owner, name);
}
fwTimeLCBX::fwTimeLCBX(const ListsOf& lists)
    : HourLCBX(lists.fullName, "HourLCBX", hourArray(), -1, false),
      MinLCBX(lists.fullName, "MinLCBX", minArray(), -1, false) {}

void fwTimeLCBX::generateHtml(fwBrowserLink& link) {
    HourLCBX.generateHtml(link);
    MinLCBX.generateHtml(link);
    writeErrorLine(link, this);
}

const cusTrilian& fwTimeLCBX::getDate(fwBrowserLink& link, commons::ByRefDate& out) {
    out.value.reset();
    const int32_t h = HourLCBX.itemIndex(link);
    const int32_t m = MinLCBX.itemIndex(link);
    if (h == 0)
        return m == 0 ? cusTrilian::trFalse : cusTrilian::trOther;
    // Minute 00 has position 1, so position 0 here means an hour was chosen without a minute.
    if (h < 0 || m <= 0)
        return cusTrilian::trOther;
    // Forged positions beyond the lists carry over; bounded so the minutes stay in 32 bits.
    if (h > 1000000 || m > 1000000)
        return cusTrilian::trOther;
    // Hour position 24 with minute position 4 gives 00:15.
    out.value = qc::EncodeTime(h == 24 ? 0 : h, 5 * m - 5, 0, 0).getTime();
    return cusTrilian::trTrue;
}

void fwTimeLCBX::setTime(fwBrowserLink& link, const qc::OptDate& date) {
    if (qc::isNull(date)) {
        HourLCBX.setItemIndex(link, -1);
        MinLCBX.setItemIndex(link, -1);
        return;
    }
    commons::ByRefInt h, m, s, ms;
    qc::DecodeTime(*date, h, m, s, ms);
    HourLCBX.setItemIndex(link, h.value == 0 ? 24 : h.value);
    // Minute 47 gives 47 / 5 + 1 = 10, the label 45; minute 59 gives 12, the last position.
    MinLCBX.setItemIndex(link, std::min(m.value / 5 + 1, 12));
}

}  // namespace qorvel::fw::vcomp
