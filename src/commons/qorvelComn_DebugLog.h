// The debug log file of qorvelComn and the redirection of standard output and error.
//
// The debug log file is a DaywiseFileLogger that receives every debug line, shown or not
// (LF line ends, opened at once, flushed every 10 lines). At most one is active; starting a
// new one stops the old one first. A replaced or stopped logger is shut down after it stopped
// receiving lines and outside the module's lock, so its thread can still report meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qorvel::commons::qorvelComn {

void logDebugMessagesToDaywiseLogFile(const std::string& directory, const std::string& prefix,
                                      const std::string& extension);
// True when a debug log file was active.
bool stopLoggingDebugMessagesToLogFile();
// Writes the active file's buffered lines; write failures throw FileIOError.
void flushDebugLogs();
// 1 flushes after every line, 0 or less only on flushDebugLogs, the day switch or a stop.
void setflushDebugLogsEveryXWrites(int32_t count);

// Makes the file the process's standard output and error. The character set is checked
// before the file is touched: an unknown one throws UnsupportedEncodingException, an absent
// path or set std::invalid_argument. A file that cannot be opened is reported as the
// internal-error line "File <path> not found for logging" and nothing changes. The
// diagnostic lines are written encoded in the set (unmappable characters as "?"), each
// passed on to the file at once; other writers of the two streams write their bytes as they
// are. The earlier streams stay open.
void redirectSystemOutAndErrToFile(const std::optional<std::string>& path, bool append,
                                   bool autoFlush, const std::optional<std::string>& charsetName);

}  // namespace qorvel::commons::qorvelComn
