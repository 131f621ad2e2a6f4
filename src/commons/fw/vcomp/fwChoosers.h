// Date and time choosers: fwDateLCBX (day, month and year drop-down lists, the year list a
// window of ten years chosen with fwDateLCBXShowYear) and fwTimeLCBX (hour and five-minute
// lists). Each list's first option is empty, so "nothing chosen" can be told apart from an
// incomplete choice. Calendar fields go through the library's date helpers (the process's
// default zone).
//
// Configuration objects shared by every user of their page; the chosen values are request state
// of the lists. Any request thread.
#pragma once

#include "commons/ByRefDate.h"
#include "commons/cusTrilian.h"
#include "commons/fw/vcomp/fwSelectLists.h"
#include "commons/qorvelComn_Dates.h"

#include <cstdint>
#include <string>

namespace qorvel::fw::vcomp {

class fwDateLCBXShowYear {
public:
    static const fwDateLCBXShowYear All;
    static const fwDateLCBXShowYear OnlyFuture;
    static const fwDateLCBXShowYear OnlyPast;
    fwDateLCBXShowYear(const fwDateLCBXShowYear&) = delete;
    fwDateLCBXShowYear& operator=(const fwDateLCBXShowYear&) = delete;

private:
    constexpr fwDateLCBXShowYear() = default;
};

class fwDateLCBX : public fwVisualComponentSingle {
public:
    fwDateLCBX(const fwPage& page, const std::string& name, const fwDateLCBXShowYear& years);
    fwDateLCBX(const std::string& owner, const std::string& name, const fwDateLCBXShowYear& years);

    // The three lists, then the chooser's own error line.
    void generateHtml(fwBrowserLink& link) override;
    // trTrue with the date (midnight), trFalse when nothing was chosen, else trOther; out holds
    // no date unless trTrue.
    [[nodiscard]] virtual const commons::cusTrilian& getDate(fwBrowserLink& link,
                                                             commons::ByRefDate& out);
    // Presets the lists for this request; absent or the no-date value clears them.
    virtual void setDate(fwBrowserLink& link, const commons::qorvelComn::OptDate& date);

    [[nodiscard]] int32_t getStartYear() const { return gStartYear; }

    fwLCBX DayLCBX;
    fwLCBX MonthLCBX;
    fwLCBX YearLCBX;

private:
    fwDateLCBX(const std::string& fullName, const std::string& owner, const std::string& name,
               int32_t startYear);
    [[nodiscard]] static int32_t getCurrentYear();
    [[nodiscard]] static int32_t startYearFor(const fwDateLCBXShowYear& years);
    [[nodiscard]] static OptionTexts getYearArray(int32_t startYear);

    int32_t gStartYear;
};

class fwTimeLCBX : public fwVisualComponentSingle {
public:
    fwTimeLCBX(const fwPage& page, const std::string& name);
    fwTimeLCBX(const std::string& owner, const std::string& name);

    void generateHtml(fwBrowserLink& link) override;
    // trTrue with that time on 1 January 1970, trFalse when nothing was chosen, else trOther.
    [[nodiscard]] virtual const commons::cusTrilian& getDate(fwBrowserLink& link,
                                                             commons::ByRefDate& out);
    // Presets the lists for this request (the minute cut to its five-minute step).
    virtual void setTime(fwBrowserLink& link, const commons::qorvelComn::OptDate& date);

    fwLCBX HourLCBX;
    fwLCBX MinLCBX;

private:
    struct ListsOf {
        std::string fullName;
    };
    explicit fwTimeLCBX(const ListsOf& lists);
};

}  // namespace qorvel::fw::vcomp
