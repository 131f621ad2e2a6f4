// Running mean of a stream of samples since construction or the last reset, with the number
// of samples and the (wall-clock) start time. Keeps no window: only the mean and the count.
// Its own lock; any thread.
#pragma once

#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qorvel::commons {

class RunningAverager {
public:
    explicit RunningAverager(std::shared_ptr<qvClock> clock = nullptr);
    virtual ~RunningAverager() = default;

    // mean = (sample + n x mean) / (n + 1).
    virtual void addSample(double sample);
    // mean + " over " + count + " samples, since " + start ("yyyy-MM-dd HH:mm:ss", default zone).
    virtual void getReportOnlyValues(std::string& buffer);
    [[nodiscard]] std::string getReportOnlyValues();
    [[nodiscard]] virtual double getRunningAverage();
    virtual void reset();

    // The demonstration: samples 10, 10 and then 1,000 of 5, a report after each.
    static int main();

private:
    const std::shared_ptr<qvClock> gClock;
    qvMutex gLock;
    double gRunningAverage QV_GUARDED_BY(gLock) = 0.0;
    int64_t gNoOfSamples QV_GUARDED_BY(gLock) = 0;
    int64_t gStartTimeMS QV_GUARDED_BY(gLock) = 0;
};

}  // namespace qorvel::commons
