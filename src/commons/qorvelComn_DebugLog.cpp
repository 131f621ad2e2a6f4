#include "commons/qorvelComn_DebugLog.h"

#include "commons/DaywiseFileLogger.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qvBString_Charsets.h"
#include "commons/qvLifetime.h"
#include "commons/qvWriteAll.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace qorvel::commons::qorvelComn {

namespace {

// The active debug log file.
std::shared_ptr<DaywiseFileLogger>& activeLogger() QV_REQUIRES(diagnosticsLock()) {
    static const qorvel::commons::qvProcessLifetime<std::shared_ptr<DaywiseFileLogger>> logger;
    return *logger;
}

// Debug lines handed to a logger before its set-up has finished; under the diagnostics lock,
// which every hand-over holds (the accessor below requires it).
struct HeldLines {
    bool ready = false;
    std::vector<std::string> lines;
    std::optional<int32_t> flushEvery;  // set meanwhile; the set-up would undo it
};

// The hand-over state of the active logger.
std::shared_ptr<HeldLines>& activeHeld() QV_REQUIRES(diagnosticsLock()) {
    static const qorvel::commons::qvProcessLifetime<std::shared_ptr<HeldLines>> held;
    return *held;
}

// Takes the active logger out of service: no debug line reaches it once this returns.
std::shared_ptr<DaywiseFileLogger> detachLocked() QV_REQUIRES(diagnosticsLock()) {
    std::shared_ptr<DaywiseFileLogger> old = std::move(activeLogger());
    activeLogger().reset();
    activeHeld().reset();
    if (old)
        setDebugLogSink(nullptr);
    return old;
}

void shutDownQuietly(const std::shared_ptr<DaywiseFileLogger>& logger) {
    if (!logger)
        return;
    try {
        logger->shutDown();
    } catch (...) {
        // A failure while the old file is closed is of no interest to the caller.
    }
}

bool isUtf8(const std::string& charset) {
    std::string c;
    for (char ch : charset)
        if (ch != '-' && ch != '_')
            c.push_back(qorvelComn::lowerAscii(ch));
    return c == "utf8";
}

}  // namespace

void logDebugMessagesToDaywiseLogFile(const std::string& directory, const std::string& prefix,
                                      const std::string& extension) {
    auto logger = std::make_shared<DaywiseFileLogger>();
    auto held = std::make_shared<HeldLines>();
    std::shared_ptr<DaywiseFileLogger> old;
    {
        qvRecursiveLock lock(diagnosticsLock());
        old = detachLocked();
        activeLogger() = logger;
        activeHeld() = held;
        setDebugLogSink([logger, held](const std::string& line) {
            if (!held->ready) {
                held->lines.push_back(line);
                return;
            }
            logger->logData(line);
        });
    }
    // The old file is flushed and closed before the new one opens (the same file name may
    // follow). Both run without the diagnostics lock: the old logger's thread and the set-up
    // report through the diagnostics, and a report may need the settings lock first.
    shutDownQuietly(old);
    logger->init(std::nullopt, directory, prefix, extension, false, true, 10);

    std::vector<std::pair<std::string, std::exception_ptr>> refused;
    bool replaced = false;
    {
        qvRecursiveLock lock(diagnosticsLock());
        // Under the lock every debug line takes, so later lines follow the held ones.
        for (const std::string& line : held->lines) {
            try {
                logger->logData(line);
            } catch (...) {
                refused.emplace_back(line, std::current_exception());
            }
        }
        held->lines.clear();
        held->ready = true;
        if (held->flushEvery)
            logger->setFlushEveryXWrites(*held->flushEvery);
        replaced = activeLogger() != logger;
    }
    // Stopped or replaced during the set-up: its stopper may have come before the file opened.
    if (replaced)
        shutDownQuietly(logger);
    for (const auto& [line, failure] : refused) {
        ierr("Error logging the following message into debugging file", failure);
        ierr("The debugging message is '" + line + "'");
    }
}

bool stopLoggingDebugMessagesToLogFile() {
    std::shared_ptr<DaywiseFileLogger> old;
    {
        qvRecursiveLock lock(diagnosticsLock());
        old = detachLocked();
    }
    shutDownQuietly(old);
    return static_cast<bool>(old);
}

void flushDebugLogs() {
    qvRecursiveLock lock(diagnosticsLock());
    if (activeLogger())
        activeLogger()->flushNow();
}

void setflushDebugLogsEveryXWrites(int32_t count) {
    qvRecursiveLock lock(diagnosticsLock());
    if (!activeLogger())
        return;
    activeLogger()->setFlushEveryXWrites(count);
    if (!activeHeld()->ready)
        activeHeld()->flushEvery = count;
}

void redirectSystemOutAndErrToFile(const std::optional<std::string>& path, bool append,
                                   bool autoFlush, const std::optional<std::string>& charsetName) {
    (void)autoFlush;  // every line is passed to the file as it is written
    if (!path)
        throw std::invalid_argument("No file to redirect the output to");
    if (!charsetName)
        throw std::invalid_argument("No character set for the redirected output");
    const std::string charset = *charsetName;
    // Refused before the file is opened, so an existing file is never emptied for nothing.
    std::vector<uint8_t> probe;
    charsets::encode("", charset, probe);

    const int fd =
        ::open(path->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0) {
        ierr("File " + *path + " not found for logging");
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // The earlier streams stay open behind descriptors of their own.
    (void)::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    (void)::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    const bool utf8 = isUtf8(charset);
    setOutputWriter([charset, utf8](std::string_view line) {
        // A failed write loses the line: the log has nowhere else to report it.
        if (utf8) {
            (void)writeAll(STDOUT_FILENO, line.data(), line.size());
            return;
        }
        std::vector<uint8_t> bytes;
        charsets::encode(line, charset, bytes);
        (void)writeAll(STDOUT_FILENO, bytes.data(), bytes.size());
    });
}

}  // namespace qorvel::commons::qorvelComn
