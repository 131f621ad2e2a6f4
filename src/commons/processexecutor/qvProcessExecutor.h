// Runs one external command line and collects what it writes on its standard output and its
// error output, with its exit code. The command text is split into words at white space; the
// first names the program (looked up on PATH), the others are its arguments; no shell.
//
// The caller is never hung by the command: its standard input is /dev/null; it runs in a
// process group of its own; an optional time-out sends TERM and then KILL to that group; the
// wait wakes on the child's exit (no polling); and the drains end shortly after the child has
// exited even when a grandchild (a service started in the background) still holds the pipes.
// Both output streams and the exit are awaited together on the caller's thread, each stream
// read into its qvAsyncInputStreamReadCacher.
// A child killed by a signal fails with exit code 128 + signal. At most
// qvAsyncInputStreamReadCacher::kDefaultMaxKeptBytes are kept per stream (wasOutputCut).
//
// One executor serves one caller at a time (no lock). The byte strings returned by the getters
// belong to the executor and stay valid until the next run that starts a process.
#pragma once

#include "commons/cusTrilian.h"
#include "commons/processexecutor/qvAsyncInputStreamReadCacher.h"
#include "commons/qvBString.h"
#include "commons/qvClock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace qorvel::processexecutor {

class qvProcessExecutor {
public:
    // After the child has exited, its output streams get this long to reach their end before
    // the drains stop reading (a grandchild may hold them open).
    static constexpr int64_t kDrainGraceMs = 200;
    // Between TERM and KILL when the time-out has passed.
    static constexpr int64_t kKillGraceMs = 2000;

    // The clock times the time-out, the kill grace and the drains.
    explicit qvProcessExecutor(std::shared_ptr<commons::qvClock> clock = commons::qvClock::system())
        : gClock(clock ? std::move(clock) : commons::qvClock::system()) {}

    // trTrue for exit code 0, trFalse for any other exit code (also a signal or the time-out),
    // trOther when the command cannot be started or the stop token was triggered while waiting.
    // A time-out of 0 or less means none.
    [[nodiscard]] const commons::cusTrilian& executeCommand(
        const std::optional<std::string>& command, int64_t timeoutMs = 0,
        std::stop_token stop = {});

    [[nodiscard]] int32_t getReturnCode() const { return gReturnValue; }
    // Null when no run has started a process yet.
    [[nodiscard]] const commons::qvBString* getReturnedOutput() const;
    [[nodiscard]] const commons::qvBString* getReturnedError() const;
    // Null before the first run; "" after a run whose command started; the failure otherwise.
    [[nodiscard]] const std::optional<std::string>& getRunError() const { return gRunError; }
    // True when the last run's child was ended because its time-out had passed.
    [[nodiscard]] bool hasTimedOut() const { return gTimedOut; }
    // True when the last run dropped output beyond the kept maximum on either stream.
    [[nodiscard]] bool wasOutputCut() const;
    // Kept bytes per stream for the next runs (default 1 MiB).
    void setMaxKeptBytes(int32_t max) { gMaxKept = max; }

private:
    std::shared_ptr<commons::qvClock> gClock;
    int32_t gReturnValue = 0;
    std::unique_ptr<qvAsyncInputStreamReadCacher> gProcessOutputCacher;
    std::unique_ptr<qvAsyncInputStreamReadCacher> gProcessErrorCacher;
    std::optional<std::string> gRunError;
    bool gTimedOut = false;
    int32_t gMaxKept = qvAsyncInputStreamReadCacher::kDefaultMaxKeptBytes;
};

}  // namespace qorvel::processexecutor
