// The scheduler's file storage: the last-run time of every (task, time) pair in the properties
// file "scheduler.properties" (by default in the working directory), key "<task>-<time>",
// value the decimal milliseconds since the epoch. Read on first use, rewritten whole after
// every change (atomically, through PropertiesCodec).
//
// A file that is missing starts an empty map. A file that exists but cannot be read is never
// saved over: the load is tried again at the next call, and the times set meanwhile are kept
// in memory and saved once it has been read.
//
// The file is read only when it is a regular file of at most kMaxFileBytes, opened without
// blocking: a FIFO, a device or a bigger file is a file that cannot be read. A file with a
// malformed \u escape fails getPersistentLastRunTime with PropertiesFormatError; a set
// reports it as a failed save and keeps the time for the next save.
//
// Takes no lock: the scheduler calls it only under its lock.
#pragma once

#include "commons/PropertiesCodec.h"
#include "commons/qvClock.h"
#include "commons/scheduler/qvScheduler.h"

#include <memory>
#include <optional>
#include <string>

namespace qorvel::scheduler {

class TestSchedulerStorage : public qvSchedulerStorage {
public:
    using Entries = commons::PropertiesCodec::Entries;
    // A line is some 40 bytes: room for about 400,000 times, far beyond any real schedule.
    static constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;

    explicit TestSchedulerStorage(
        std::string path = "scheduler.properties",
        std::shared_ptr<commons::qvClock> clock = commons::qvClock::system());

    // The stored time; the current time when there is none or it is not a number.
    Date getPersistentLastRunTime(const std::string& taskName,
                                  const std::string& timeName) override;
    void setPersistentLastRunTime(const std::string& taskName, const std::string& timeName,
                                  const Date& lastRun) override;

    // Throws FileNotFoundError, NotARegularFileError, FileTooLargeError, FileIOError or
    // PropertiesFormatError.
    [[nodiscard]] static Entries loadPropertiesFromFile(const std::string& path);
    // The date line for nowMs, then the entries. Throws FileNotFoundError or FileIOError.
    static void savePropertiesToFile(const Entries& entries, const std::string& path,
                                     int64_t nowMs);

protected:
    // Reads the file (loadPropertiesFromFile); tests replace it to inject failures.
    [[nodiscard]] virtual Entries readFile(const std::string& path);

private:
    void loadPropertiesIfRequired();
    void save();

    const std::string gPath;
    const std::shared_ptr<commons::qvClock> gClock;
    std::optional<Entries> gProp;
    // Times set while the file could not be read.
    Entries gPending;
};

}  // namespace qorvel::scheduler
