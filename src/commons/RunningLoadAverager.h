// Meters a load level over time: the owner reports each new level (a whole number >= 0) with
// loadChanged; the meter integrates level x elapsed milliseconds and answers the immediate
// load and the time-weighted average since its period began (construction or reset). Time is
// the clock's steady time, so a wall-clock step changes nothing.
//
// No thread, no timer; its own lock, held only for a few arithmetic steps. Any thread.
#pragma once

#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qorvel::commons {

class RunningLoadAverager {
public:
    // Short name "" and no full name.
    explicit RunningLoadAverager(std::shared_ptr<qvClock> clock = nullptr);
    explicit RunningLoadAverager(std::optional<std::string> name,
                                 std::shared_ptr<qvClock> clock = nullptr);
    RunningLoadAverager(std::optional<std::string> name, std::optional<std::string> fullName,
                        std::shared_ptr<qvClock> clock = nullptr);
    virtual ~RunningLoadAverager() = default;

    // Time-weighted mean level since the period began; 0.0 when no time has passed.
    [[nodiscard]] virtual double getAverageLoad();
    [[nodiscard]] virtual std::string getDisplayName() const;
    // "RunningLoadAverager " + display name + " - Immediate load: " + n + ". Avg Load:" + avg + "."
    virtual void getReport(std::string& buffer);
    [[nodiscard]] std::string getReport();
    // "Immediate load: " + n + ". Avg Load:" + avg + "."
    virtual void getReportOnlyData(std::string& buffer);
    [[nodiscard]] std::string getReportOnlyData();
    // A negative amount is refused with an internal-error line; nothing changes.
    virtual void loadChanged(int32_t amount);
    // Starts a new period now; a positive level stays and accumulates from now.
    virtual void reset();

    // Prints "Sleeping for " + ms + " ms" and pauses that long on the clock.
    static void Dosleep(qvClock& clock, int64_t ms);
    // The demonstration: three passes of levels 10, 0 and 15 with reports between.
    static int main(const std::shared_ptr<qvClock>& clock);

private:
    void flushCurrentBlockAndStartNewBlock() QV_REQUIRES(gLock);
    double averageLocked() QV_REQUIRES(gLock);
    void addDisplayNameAsBuffer(std::string& buffer) const;

    const std::optional<std::string> gName;
    const std::optional<std::string> gFullName;
    const std::shared_ptr<qvClock> gClock;
    qvMutex gLock;
    int32_t gCurrentLoadAmount QV_GUARDED_BY(gLock) = 0;
    int64_t gStartOfCurrentBlock QV_GUARDED_BY(gLock) = 0;
    int64_t gTotalLoadSinceStart QV_GUARDED_BY(gLock) = 0;
    int64_t gStartAtMS QV_GUARDED_BY(gLock) = 0;
};

}  // namespace qorvel::commons
