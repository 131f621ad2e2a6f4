#include "commons/qorvelComn_DebugLog.h"

#include "commons/DaywiseFileLogger.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvBString_Charsets.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace qorvel::commons::qorvelComn {

namespace {

// The active debug log file; guarded by the diagnostics lock.
std::shared_ptr<DaywiseFileLogger>& activeLogger() {
    static auto* logger = new std::shared_ptr<DaywiseFileLogger>();  // never destroyed
    return *logger;
}

// Takes the active logger out of service: no debug line reaches it once this returns.
std::shared_ptr<DaywiseFileLogger> detachLocked() {
    std::shared_ptr<DaywiseFileLogger> old = std::move(activeLogger());
    activeLogger().reset();
    if (old) setDebugLogSink(nullptr);
    return old;
}

void shutDownQuietly(const std::shared_ptr<DaywiseFileLogger>& logger) {
    if (!logger) return;
    try {
        logger->shutDown();
    } catch (...) {
        // A failure while the old file is closed is of no interest to the caller.
    }
}

void writeAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
}

bool isUtf8(const std::string& charset) {
    std::string c;
    for (char ch : charset)
        if (ch != '-' && ch != '_') c.push_back(static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch));
    return c == "utf8";
}

}  // namespace

void logDebugMessagesToDaywiseLogFile(const std::string& directory, const std::string& prefix,
                                      const std::string& extension) {
    std::unique_lock<std::recursive_mutex> lock(diagnosticsLock());
    // An old logger is flushed and closed before the new one opens (the same file name may
    // follow), without the lock that its thread's reports need.
    while (std::shared_ptr<DaywiseFileLogger> old = detachLocked()) {
        lock.unlock();
        shutDownQuietly(old);
        lock.lock();
    }
    auto logger = std::make_shared<DaywiseFileLogger>();
    activeLogger() = logger;
    setDebugLogSink([logger](const std::string& line) { logger->logData(line); });
    logger->init(std::nullopt, directory, prefix, extension, false, true, 10);
}

bool stopLoggingDebugMessagesToLogFile() {
    std::shared_ptr<DaywiseFileLogger> old;
    {
        std::lock_guard<std::recursive_mutex> lock(diagnosticsLock());
        old = detachLocked();
    }
    shutDownQuietly(old);
    return static_cast<bool>(old);
}

void flushDebugLogs() {
    std::lock_guard<std::recursive_mutex> lock(diagnosticsLock());
    if (activeLogger()) activeLogger()->flushNow();
}

void setflushDebugLogsEveryXWrites(int32_t count) {
    std::lock_guard<std::recursive_mutex> lock(diagnosticsLock());
    if (activeLogger()) activeLogger()->setFlushEveryXWrites(count);
}

void redirectSystemOutAndErrToFile(const std::optional<std::string>& path, bool append, bool autoFlush,
                                   const std::optional<std::string>& charsetName) {
    (void)autoFlush;  // every line is passed to the file as it is written
    if (!path) throw std::invalid_argument("No file to redirect the output to");
    if (!charsetName) throw std::invalid_argument("No character set for the redirected output");
    const std::string charset = *charsetName;
    // Refused before the file is opened, so an existing file is never emptied for nothing.
    std::vector<uint8_t> probe;
    charsets::encode("", charset, probe);

    const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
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
        if (utf8) {
            writeAll(STDOUT_FILENO, line.data(), line.size());
            return;
        }
        std::vector<uint8_t> bytes;
        charsets::encode(line, charset, bytes);
        writeAll(STDOUT_FILENO, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    });
}

}  // namespace qorvel::commons::qorvelComn
