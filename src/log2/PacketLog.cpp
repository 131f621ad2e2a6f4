/*
 * Writes packets as timestamped hex dumps to a file, passes them to the client log, or does both.
 * logPacket first tests the atomics without a lock and repeats the test under lock_, which the
 * start and stop methods also hold, so the file can't be closed while an entry is being written.
 * Failures to open, write or close the file are reported through Log and not thrown.
 */
#include "log2/PacketLog.h"
#include "commons/qvLifetime.h"

#include <cerrno>
#include <system_error>

namespace norvane::log2 {

namespace {
const LogTag& packetLogTag() {
    static const qorvel::commons::qvProcessLifetime<const LogTag> tag("PacketLog");
    return *tag;
}
}  // namespace

PacketLog& PacketLog::getObj() {
    return qorvel::commons::qvSingleton<PacketLog>();
}

bool PacketLog::isSignupFrame(Log::Bytes frame) noexcept {
    // The empty test comes first because frame[0] needs at least one byte.
    return !frame.empty() && frame[0] >= 10 && frame[0] <= 17;
}

void PacketLog::hexdump(std::string& out, std::optional<Log::Bytes> bytes) const {
    Log::hexdump(out, bytes, lineEnd());
}

void PacketLog::logPacket(const LogTag& tag, std::optional<std::string_view> text,
                          std::optional<Log::Bytes> bytes) {
    // The answer may be stale by the time the lock is held, hence the second test below.
    if (gFileWriter.load(std::memory_order_acquire) == nullptr &&
        !gLogToLog.load(std::memory_order_relaxed))
        return;
    if (bytes && isSignupFrame(*bytes) && !gLogSignupFrames.load(std::memory_order_relaxed))
        return;

    qorvel::commons::qvLockGuard g(lock_);
    std::FILE* file = gFileWriter.load(std::memory_order_relaxed);
    const bool toLog = gLogToLog.load(std::memory_order_relaxed);
    if (file == nullptr && !toLog)
        return;

    if (file != nullptr) {
        const std::string_view eol = lineEnd();
        // The entry is built in memory and handed over in one fwrite. A null text becomes the word
        // null here but an empty string in the log.
        std::string entry;
        Log::appendTimeStamp(entry, Log::currentTimeMillis());
        entry.append(1, ' ').append(text ? *text : std::string_view("null")).append(eol);
        Log::hexdump(entry, bytes, eol);
        errno = 0;
        const bool ok = std::fwrite(entry.data(), 1, entry.size(), file) == entry.size() &&
                        std::fflush(file) == 0;
        if (!ok) {
            // errno was cleared before the write, so zero means no reason was given and EIO is
            // used.
            const int err = errno ? errno : EIO;
            // Resets the stream's error flag so that later packets are still tried on the same
            // file.
            std::clearerr(file);
            Log::e(
                tag, "Error logging packet to file. Ignoring.",
                std::system_error(err, std::generic_category(), "write to " + gFile.value_or("")));
        }
    }
    if (toLog)
        Log::processMessage(Log::DEBUG, &tag, text.value_or(std::string_view()), nullptr, bytes);
}

bool PacketLog::startLoggingToFile(const std::string& path) {
    qorvel::commons::qvLockGuard g(lock_);
    if (gFileWriter.load(std::memory_order_relaxed) != nullptr)
        return true;
    errno = 0;
    // Append mode keeps earlier entries, and binary mode leaves the line ends from lineEnd
    // untranslated.
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) {
        const int err = errno ? errno : EIO;
        gFile.reset();
        Log::w(packetLogTag(), "Unable to open the file " + path,
               std::system_error(err, std::generic_category(), path));
        return false;
    }
    gFile = path;
    gFileWriter.store(file, std::memory_order_release);
    return true;
}

void PacketLog::stopLoggingToFile() {
    qorvel::commons::qvLockGuard g(lock_);
    std::FILE* file = gFileWriter.exchange(nullptr, std::memory_order_acq_rel);
    if (file != nullptr) {
        errno = 0;
        const bool flushed = std::fflush(file) == 0;
        // Saved because fclose may overwrite errno. The flush error wins: if the flush fails with
        // ENOSPC and fclose sets another code, ENOSPC is reported.
        const int flushErr = errno;
        const bool closed = std::fclose(file) == 0;
        if (!flushed || !closed) {
            const int err = !flushed && flushErr ? flushErr : (errno ? errno : EIO);
            Log::w(packetLogTag(), "Unable to close the file ",
                   std::system_error(err, std::generic_category(), gFile.value_or("")));
        }
    }
    // Reset last because the warning above still needs the path.
    gFile.reset();
}

void PacketLog::startLoggingToLog() {
    qorvel::commons::qvLockGuard g(lock_);
    gLogToLog.store(true, std::memory_order_relaxed);
}

void PacketLog::stopLoggingToLog() {
    qorvel::commons::qvLockGuard g(lock_);
    gLogToLog.store(false, std::memory_order_relaxed);
}

}  // namespace norvane::log2
