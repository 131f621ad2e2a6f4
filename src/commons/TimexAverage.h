// A named stopwatch: each startClock/stopClock pair measures one duration (steady time, ms)
// and adds it as a sample to a RunningAverager shared with the caller (and possibly with other
// stopwatches). Lock order: the stopwatch's lock, then the averager's. Any thread.
#pragma once

#include "commons/RunningAverager.h"
#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qorvel::commons {

class TimexAverage {
public:
    // Short name "", no full name. A null averager throws std::invalid_argument.
    explicit TimexAverage(std::shared_ptr<RunningAverager> averager,
                          std::shared_ptr<qvClock> clock = nullptr);
    // An absent name becomes "".
    TimexAverage(std::shared_ptr<RunningAverager> averager, const std::optional<std::string>& name,
                 std::shared_ptr<qvClock> clock = nullptr);
    // Absent names become "" (the full name too).
    TimexAverage(std::shared_ptr<RunningAverager> averager, const std::optional<std::string>& name,
                 const std::optional<std::string>& fullName,
                 std::shared_ptr<qvClock> clock = nullptr);
    virtual ~TimexAverage() = default;

    // name + ":" + the averager's report.
    virtual void getReportOnlyValues(std::string& buffer);
    [[nodiscard]] std::string getReportOnlyValues();
    [[nodiscard]] virtual double getRunningAverage();
    // Resets the averager; a running measurement goes on.
    virtual void reset();
    // A second start reports an internal error and measures from the new start.
    virtual void startClock();
    // Without a running measurement: an internal error and no sample.
    virtual void stopClock();

private:
    std::string namesForMessage() const;

    const std::string gName;
    const std::optional<std::string> gFullName;
    const std::shared_ptr<RunningAverager> gAverager;
    const std::shared_ptr<qvClock> gClock;
    qvMutex gLock;
    bool gRunning QV_GUARDED_BY(gLock) = false;  // steady time can be 0: not a marker
    int64_t gStartTime QV_GUARDED_BY(gLock) = 0;
};

}  // namespace qorvel::commons
