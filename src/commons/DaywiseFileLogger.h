// Writes finished lines into one append-only log file per local day, named
// directory + separator + prefix + yyMMdd + optional "_1".."_9" + "." + extension. A file the
// logger creates gets the heading as its first line. Its own thread checks every 50,000 ms
// (on the logger's clock) whether local time is between 00:00 and 00:03 on a new day of the
// month and, if so, closes the file and opens the new day's one.
//
// Lines are buffered and reach the file every gFlushEveryXWrites lines, on flushNow, on close
// and when the buffer fills. shutDown closes the file and ends the thread; the destructor
// calls it. Internal-error reports are written after the logger's own lock is released, so
// a logger can serve as the diagnostics' debug log.
#pragma once

#include "commons/qvThreadSafety.h"

#include "commons/PropertiesCodec.h"
#include "commons/qorvelException.h"
#include "commons/qvClock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qorvel::commons {

// logData on a closed logger that does not open lazily.
class DaywiseFileLoggerFileClosedManuallyException : public qorvelException {
public:
    using qorvelException::qorvelException;
};

class DaywiseFileLogger {
public:
    explicit DaywiseFileLogger(std::shared_ptr<qvClock> clock = qvClock::system());
    virtual ~DaywiseFileLogger();
    DaywiseFileLogger(const DaywiseFileLogger&) = delete;
    DaywiseFileLogger& operator=(const DaywiseFileLogger&) = delete;

    // Flushes the open file's buffer (write errors throw FileIOError); nothing when closed.
    virtual void flushNow();
    // Opens at once, CR LF line ends, flush after every line.
    virtual void init(const std::optional<std::string>& heading, const std::string& directory,
                      const std::string& prefix, const std::string& extension);
    virtual void init(const std::optional<std::string>& heading, const std::string& directory,
                      const std::string& prefix, const std::string& extension, bool delayOpen);
    // Stores the settings, opens the day's file unless delayOpen and starts the thread.
    virtual void init(const std::optional<std::string>& heading, const std::string& directory,
                      const std::string& prefix, const std::string& extension, bool delayOpen,
                      bool useOnlyLF, int32_t flushEveryXWrites);
    // Writes the line and the line end. Throws DaywiseFileLoggerFileClosedManuallyException
    // "Unable to log to file: File Closed" when closed and not lazy, FileIOError when a lazy
    // open finds no file or a write fails.
    virtual void logData(std::string_view line);
    virtual void setFlushEveryXWrites(int32_t count);
    // Closes the file (when open) and ends the day thread.
    virtual void shutDown();

    // ---- state, for diagnostics ----
    bool isFileOpen() const;
    // The path of the last opening attempt; none before the first.
    std::optional<std::string> getFile() const;
    int32_t getNoOfDirtyWrites() const;
    // Number of day-check cycles the thread has completed.
    int64_t getCycleCount() const { return gCycles.load(); }

private:
    using Reports = std::vector<std::string>;

    void internalinit(const std::optional<std::string>& heading, const std::string& directory,
                      const std::string& prefix, const std::string& extension, bool delayOpen,
                      bool useOnlyLF, int32_t flushEveryXWrites);
    void StartLoggingToFile(Reports& reports) QV_REQUIRES(gLock);
    void StopLoggingToFile() QV_REQUIRES(gLock);
    std::string createNewFileNumber() const QV_REQUIRES(gLock);
    void writeHeadingToFileIfRequired(Reports& reports) QV_REQUIRES(gLock);
    bool isFileSwitchoverToHappen() QV_REQUIRES(gLock);
    void run();

    // Writer over the open file.
    void writeLine(std::string_view line) QV_REQUIRES(gLock);
    void writeOut() QV_REQUIRES(gLock);
    static void emit(const Reports& reports);

    const std::shared_ptr<qvClock> gClock;
    mutable qvMutex gLock;
    std::condition_variable gWake;
    std::thread gThread QV_GUARDED_BY(gLock);
    bool gStop QV_GUARDED_BY(gLock) = false;
    std::atomic<int64_t> gCycles{0};

    std::optional<std::string> gFile QV_GUARDED_BY(gLock);
    int gFd QV_GUARDED_BY(gLock) = -1;
    std::string gBuffer QV_GUARDED_BY(gLock);
    int32_t gLastSwitchoverDay QV_GUARDED_BY(gLock) = -1;
    bool gFileOpen QV_GUARDED_BY(gLock) = false;
    std::optional<std::string> gFileHeading QV_GUARDED_BY(gLock);
    std::string gDirectory QV_GUARDED_BY(gLock);
    std::string gFileNamePrefix QV_GUARDED_BY(gLock);
    std::string gFileNameExtension QV_GUARDED_BY(gLock);
    bool gDelayFileOpenTillFirstWrite QV_GUARDED_BY(gLock) = false;
    bool gUseOnlyLF QV_GUARDED_BY(gLock) = false;
    int32_t gFlushEveryXWrites QV_GUARDED_BY(gLock) = 0;
    int32_t gNoOfDirtyWrites QV_GUARDED_BY(gLock) = 0;
};

}  // namespace qorvel::commons
