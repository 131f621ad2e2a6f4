// What a task body returns (a null result counts as a plain qvSchedulerRunResult):
//   qvSchedulerRunResult                the run happened; it is recorded as the last run
//   qvSchedulerRunResult_Postpone       nothing recorded; the time fires again at the next pass
//                                       in which it is due
//   qvSchedulerRunResult_PostponeSecs   nothing recorded; the time stays quiet until gSecs
//                                       seconds after the firing pass
// Also EqResult, the directory's three-valued comparison constants.
#pragma once

#include <cstdint>
#include <string_view>

namespace qorvel::scheduler {

class qvSchedulerRunResult {
public:
    qvSchedulerRunResult() = default;
    virtual ~qvSchedulerRunResult() = default;
};

class qvSchedulerRunResult_Postpone : public qvSchedulerRunResult {};

class qvSchedulerRunResult_PostponeSecs : public qvSchedulerRunResult_Postpone {
public:
    int32_t gSecs = 0;
};

class EqResult {
public:
    static const EqResult Less;
    static const EqResult Equal;
    static const EqResult Greater;

    [[nodiscard]] constexpr int32_t ordinal() const { return gOrdinal; }
    [[nodiscard]] constexpr std::string_view toString() const { return gName; }

private:
    constexpr EqResult(int32_t ordinal, std::string_view name) : gOrdinal(ordinal), gName(name) {}
    int32_t gOrdinal;
    std::string_view gName;
};

inline constexpr EqResult EqResult::Less{0, "Less"};
inline constexpr EqResult EqResult::Equal{1, "Equal"};
inline constexpr EqResult EqResult::Greater{2, "Greater"};

}  // namespace qorvel::scheduler
