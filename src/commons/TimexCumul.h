// Cumulative timer of concurrent timings: any number may run at once, and the meter integrates
// the number of running timings over (steady) time, so its total is the sum of all durations
// (two overlapping timings of 300 ms add 600 ms). No thread; its own lock; any thread.
#pragma once

#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qorvel::commons {

class TimexCumul {
public:
    // Short name "" and no full name.
    explicit TimexCumul(std::shared_ptr<qvClock> clock = nullptr);
    explicit TimexCumul(std::optional<std::string> name, std::shared_ptr<qvClock> clock = nullptr);
    TimexCumul(std::optional<std::string> name, std::optional<std::string> fullName,
               std::shared_ptr<qvClock> clock = nullptr);
    virtual ~TimexCumul() = default;

    [[nodiscard]] virtual std::string getDisplayName() const;
    // "TimexCumul " + display name + status + total ("###,###", default locale) + " MS total".
    virtual void getReport(std::string& buffer);
    [[nodiscard]] std::string getReport();
    // Short status + total + " MS total".
    [[nodiscard]] virtual std::string getReportOnlyData();
    [[nodiscard]] virtual int64_t getTotalExecutionMS();
    // Clears the total; running timings keep counting from now.
    virtual void reset();
    // Clears the total and the count of running timings.
    virtual void resetAndStop();
    // A negative count throws qorvelComn::FatalProgramError ("TimexCumul gNoOfRunningTimings is
    // " + count), the meter unchanged.
    virtual void startClock();
    // Throws the same error when no timing runs.
    virtual void stopClock();

    // The demonstration: three passes of two overlapping timings, with reports.
    static int main(const std::shared_ptr<qvClock>& clock);

private:
    void flushCurrentBlockAndStartNewBlock() QV_REQUIRES(gLock);
    std::string totalText() QV_REQUIRES(gLock);

    const std::optional<std::string> gName;
    const std::optional<std::string> gFullName;
    const std::shared_ptr<qvClock> gClock;
    qvMutex gLock;
    int64_t gStartOfCurrentBlock QV_GUARDED_BY(gLock) = 0;
    int64_t gTotalExecutionMS QV_GUARDED_BY(gLock) = 0;
    int32_t gNoOfRunningTimings QV_GUARDED_BY(gLock) = 0;
};

}  // namespace qorvel::commons
