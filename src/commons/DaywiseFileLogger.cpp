/*
 * Appends text lines to a per-day log file through a memory buffer and moves to a new file shortly
 * after local midnight. init stores the settings, opens the file unless that is delayed, and
 * starts the thread that watches for the new day. logData encodes a line, adds the line end and
 * buffers it; writeOut moves the buffer to the descriptor. Callers and the day thread share the
 * file state under one lock. Problems met while opening are collected under that lock and handed
 * to emit after it is released.
 */
#include "commons/DaywiseFileLogger.h"
#include "commons/qvWriteAll.h"

#include "commons/PropertiesCodec.h"
#include "commons/SystemProperties.h"
#include "commons/qorvelComn_Dates.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvBString_Charsets.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace qorvel::commons {

namespace {

// The writer wakes every 50 s: at least once inside the first three minutes after midnight, when
// the file switches to the new day.
constexpr int64_t kCycleMs = 50000;
// Level at which writeLine empties the buffer before adding more, not a hard limit: a single line
// of 10,000 bytes is still buffered whole.
constexpr size_t kWriterBuffer = 8192;

struct LocalFields {
    int32_t year = 1970, month = 1, day = 1, hour = 0, minute = 0;
};

// The instant's local fields in the default time zone.
LocalFields localFields(int64_t epochMs) {
    const qorvelComn::Date date(epochMs);
    ByRefInt year, month, day, hour, minute, second, millisecond;
    qorvelComn::DecodeDate(date, &year, &month, &day);
    qorvelComn::DecodeTime(date, hour, minute, second, millisecond);
    return {year.value, month.value, day.value, hour.value, minute.value};
}

// Keeps the last two decimal digits of a non-negative value: 7 gives "07", 124 gives "24".
void twoDigits(std::string& out, int32_t v) {
    out.push_back(static_cast<char>('0' + (v / 10) % 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

std::string errnoText(const std::string& path, int err) {
    return path + " (" + std::strerror(err) + ")";
}

}  // namespace

DaywiseFileLogger::DaywiseFileLogger(std::shared_ptr<qvClock> clock)
    : gClock(clock ? std::move(clock) : qvClock::system()) {}

DaywiseFileLogger::~DaywiseFileLogger() {
    shutDown();
}

void DaywiseFileLogger::init(const std::optional<std::string>& heading,
                             const std::string& directory, const std::string& prefix,
                             const std::string& extension) {
    internalinit(heading, directory, prefix, extension, false, false, 1);
}

void DaywiseFileLogger::init(const std::optional<std::string>& heading,
                             const std::string& directory, const std::string& prefix,
                             const std::string& extension, bool delayOpen) {
    internalinit(heading, directory, prefix, extension, delayOpen, false, 1);
}

void DaywiseFileLogger::init(const std::optional<std::string>& heading,
                             const std::string& directory, const std::string& prefix,
                             const std::string& extension, bool delayOpen, bool useOnlyLF,
                             int32_t flushEveryXWrites) {
    internalinit(heading, directory, prefix, extension, delayOpen, useOnlyLF, flushEveryXWrites);
}

void DaywiseFileLogger::internalinit(const std::optional<std::string>& heading,
                                     const std::string& directory, const std::string& prefix,
                                     const std::string& extension, bool delayOpen, bool useOnlyLF,
                                     int32_t flushEveryXWrites) {
    Reports reports;
    {
        qvLockGuard g(gLock);
        gFileHeading = heading;
        gDirectory = directory;
        gFileNamePrefix = prefix;
        gFileNameExtension = extension;
        gDelayFileOpenTillFirstWrite = delayOpen;
        gUseOnlyLF = useOnlyLF;
        gFlushEveryXWrites = flushEveryXWrites;
        if (!delayOpen)
            StartLoggingToFile(reports);
    }
    emit(reports);
    // The lock is taken afresh because emit had to run without it. A repeated init keeps the
    // thread already running, and none is started once gStop is set.
    qvLockGuard g(gLock);
    if (!gThread.joinable() && !gStop)
        gThread = std::thread([this] { run(); });
}

void DaywiseFileLogger::emit(const Reports& reports) {
    for (const auto& r : reports)
        qorvelComn::showInternalError(r);
}

// Built from the clock's local date: 7 March 2024 gives "240307".
std::string DaywiseFileLogger::createNewFileNumber() const {
    LocalFields f = localFields(gClock->currentTimeMillis());
    std::string s;
    twoDigits(s, f.year % 100);
    twoDigits(s, f.month);
    twoDigits(s, f.day);
    return s;
}

// Tries the plain name first, then the suffixes _1 to _9, moving on only when a name can be
// neither created nor opened for appending. With prefix "app" and extension "log" on 7 March 2024,
// the first two names are app240307.log and app240307_1.log. Each failure adds a report. After ten
// failures gFileOpen is left as it was, so callers must test it.
void DaywiseFileLogger::StartLoggingToFile(Reports& reports) {
    const std::string separator = SystemProperties::get("file.separator").value_or("/");
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::string path = gDirectory + separator + gFileNamePrefix + createNewFileNumber();
        if (attempt > 0) {
            path += '_';
            path += std::to_string(attempt);
        }
        path += '.';
        path += gFileNameExtension;
        gFile = path;
        bool created = true;
        // O_EXCL makes the open fail with EEXIST when the file is already there. That separates a
        // new file, which needs the heading, from an earlier one of the same day, which is only
        // appended to.
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        }
        if (fd < 0) {
            reports.push_back("Error opening logging file " + path + ":" + errnoText(path, errno));
            continue;
        }
        gFd = fd;
        gBuffer.clear();
        // Must be set before the heading is written, which is refused while the file counts as
        // closed.
        gFileOpen = true;
        if (created)
            writeHeadingToFileIfRequired(reports);
        return;
    }
}

void DaywiseFileLogger::StopLoggingToFile() {
    if (gFd >= 0) {
        try {
            writeOut();
        } catch (...) {
            // Stopping must close the file even when the last buffer cannot be written.
        }
        ::close(gFd);
    }
    gFd = -1;
    // Drops whatever writeOut could not write, so that it cannot turn up in the next file.
    gBuffer.clear();
    gFileOpen = false;
}

void DaywiseFileLogger::writeHeadingToFileIfRequired(Reports& reports) {
    if (!gFileHeading)
        return;
    if (!gFileOpen) {
        reports.push_back("Tried to writeHeadingToFile while file was closed in DaywiseFileLogger");
        return;
    }
    try {
        writeLine(*gFileHeading);
    } catch (const FileIOError&) {
        // A missing heading is no reason to refuse the day's file; its lines still go in.
    }
}

void DaywiseFileLogger::writeOut() {
    size_t done = 0;
    if (!writeAll(gFd, gBuffer.data(), gBuffer.size(), &done)) {
        int err = errno;
        // Keeps only the unwritten tail, so a later attempt does not repeat bytes: if 40 of 100
        // bytes went out, the last 60 stay buffered.
        gBuffer.erase(0, done);
        throw FileIOError(errnoText(gFile.value_or(""), err));
    }
    gBuffer.clear();
}

void DaywiseFileLogger::writeLine(std::string_view line) {
    std::string bytes;
    const std::string charset = charsets::defaultCharset();
    if (charset == "UTF-8") {
        bytes.assign(line);
    } else {
        std::vector<uint8_t> out;
        charsets::encode(line, charset, out);
        bytes.assign(out.begin(), out.end());
    }
    bytes.append(gUseOnlyLF ? "\n" : "\r\n");
    // Makes room first: with 8,000 bytes held and 300 to add, the 8,000 are written and the buffer
    // restarts with the 300. If that write throws, the new line has not been buffered.
    if (gBuffer.size() + bytes.size() > kWriterBuffer)
        writeOut();
    gBuffer.append(bytes);
    ++gNoOfDirtyWrites;
    // A setting of 0 or less turns the counted flush off; lines then wait for a full buffer,
    // flushNow or the close.
    if (gFlushEveryXWrites > 0 && gNoOfDirtyWrites >= gFlushEveryXWrites) {
        writeOut();
        gNoOfDirtyWrites = 0;
    }
}

void DaywiseFileLogger::logData(std::string_view line) {
    Reports reports;
    qvUniqueLock g(gLock);
    if (!gFileOpen) {
        if (!gDelayFileOpenTillFirstWrite)
            throw DaywiseFileLoggerFileClosedManuallyException(
                "Unable to log to file: File Closed");
        // A lazy logger comes here for its first line and again after the day thread has closed
        // its file, so the new day's file appears with that day's first line.
        StartLoggingToFile(reports);
        if (!gFileOpen) {
            g.native().unlock();
            emit(reports);
            throw FileIOError("Unable to log to file: no log file could be opened in " +
                              gDirectory);
        }
    }
    try {
        writeLine(line);
    } catch (...) {
        // Released by hand because the reports must go out before the exception leaves, and emit
        // must not run under the lock.
        g.native().unlock();
        emit(reports);
        throw;
    }
    g.native().unlock();
    emit(reports);
}

void DaywiseFileLogger::flushNow() {
    qvLockGuard g(gLock);
    if (!gFileOpen)
        return;
    writeOut();
    gNoOfDirtyWrites = 0;
}

// Takes effect with the next line, and lines already counted still count: with 4 unflushed lines
// and a new setting of 3, the next line makes 5 and flushes.
void DaywiseFileLogger::setFlushEveryXWrites(int32_t count) {
    qvLockGuard g(gLock);
    gFlushEveryXWrites = count;
}

void DaywiseFileLogger::shutDown() {
    std::thread finished;
    {
        qvLockGuard g(gLock);
        if (gFileOpen)
            StopLoggingToFile();
        gStop = true;
        // Moving the thread out under the lock lets just one of several callers join it. The join
        // itself happens after the lock is released, because run needs the lock to leave its wait
        // and see gStop.
        finished = std::move(gThread);
    }
    gWake.notify_all();
    if (finished.joinable()) {
        // A thread cannot join itself, so a call made on the day thread detaches it instead.
        if (finished.get_id() == std::this_thread::get_id()) {
            finished.detach();
        } else {
            finished.join();
        }
    }
}

bool DaywiseFileLogger::isFileSwitchoverToHappen() {
    LocalFields now = localFields(gClock->currentTimeMillis());
    if (!(now.hour == 0 && now.minute < 3))
        return false;
    int32_t day = localFields(gClock->currentTimeMillis()).day;
    // Several wake-ups can fall into the three-minute window; remembering the day of the month
    // lets only the first one switch.
    if (day == gLastSwitchoverDay)
        return false;
    gLastSwitchoverDay = day;
    return true;
}

void DaywiseFileLogger::run() {
    qvUniqueLock g(gLock);
    try {
        while (!gStop) {
            Reports reports;
            // The day check stands first so that the day is marked as handled even when no file is
            // open. Until this check runs, lines logged just after midnight still go to the old
            // file, for about one cycle at most.
            if (isFileSwitchoverToHappen() && gFileOpen) {
                StopLoggingToFile();
                if (!gDelayFileOpenTillFirstWrite)
                    StartLoggingToFile(reports);
            }
            if (!reports.empty()) {
                g.native().unlock();
                emit(reports);
                g.native().lock();
            }
            const int64_t wakeAt = gClock->steadyMillis() + kCycleMs;
            gCycles.fetch_add(1);
            // The lock is given up during the wait, so callers can log meanwhile; gStop ends the
            // wait early.
            gClock->waitUntil(gWake, g.native(), wakeAt,
                              [this]() QV_REQUIRES(gLock) { return gStop; });
        }
    } catch (...) {
        std::exception_ptr e = std::current_exception();
        g.native().unlock();
        qorvelComn::showInternalError("Day switch-over of DaywiseFileLogger ended", e);
    }
}

bool DaywiseFileLogger::isFileOpen() const {
    qvLockGuard g(gLock);
    return gFileOpen;
}

std::optional<std::string> DaywiseFileLogger::getFile() const {
    qvLockGuard g(gLock);
    return gFile;
}

int32_t DaywiseFileLogger::getNoOfDirtyWrites() const {
    qvLockGuard g(gLock);
    return gNoOfDirtyWrites;
}

}  // namespace qorvel::commons
