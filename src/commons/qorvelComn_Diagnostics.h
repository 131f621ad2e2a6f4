// Diagnostic lines of qorvelComn on standard output:
//   internal errors  "[" stamp "] INTERNALERROR:" message   while gShowInternalErrors is on
//   debug lines      stamp " DEBUG:" message                while gShowDebugMessages is on,
//                    and always to the debug log sink when one is set
//   warnings         "[" stamp "] WARN:" message
//   information      "[" stamp "] " message
//   plain lines      the text
// A line given an exception carries, after the message, "\n" (only when a message is given),
// the exception's type name, "\n", its message or "null", "\n" and its stack-trace text.
// Stamps use the pattern "yyyyMMMdd-HHmmss.SSS" in the default time zone, with English month
// names, ASCII digits and the Gregorian year whatever the default locale.
//
// Every line is written whole under the module's class-wide lock. The settings instance is
// obtained before that lock is taken, never while holding it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

namespace qorvel::commons::qorvelComn {

inline constexpr const char* gMonthDayTimeTightFormatForLogsStr = "yyyyMMMdd-HHmmss.SSS";

// Internal-error lines. std::nullopt gives the bare marker.
void showInternalError(std::nullopt_t);
void showInternalError(std::string_view message);
void showInternalError(std::string_view message, const std::exception& e);
void showInternalError(const std::exception& e);
void showInternalError(std::string_view message, const std::exception_ptr& e);
void showInternalError(const std::exception_ptr& e);
void ierr(std::string_view message);
void ierr(std::string_view message, const std::exception& e);
void ierr(const std::exception& e);
void ierr(std::string_view message, const std::exception_ptr& e);
void ierr(const std::exception_ptr& e);

// Debug lines.
void debugMessage(std::string_view message);
void debugMessage(std::string_view message, const std::exception& e);
void deb(std::string_view message);
void deb(std::string_view message, const std::exception& e);
void deb(const std::exception& e);

// Warning lines (always written).
void showInternalWarning(std::string_view message);
void showInternalWarning(std::string_view message, const std::exception& e);
void showInternalWarning(const std::exception& e);
void iwarn(std::string_view message);

// Information and plain lines; std::nullopt writes "null".
void info(std::string_view message);
void info(std::nullopt_t);
void printToOut(std::string_view text);
void printToOut(std::nullopt_t);
void o(std::string_view text);
void o(std::nullopt_t);

// Stack-trace text: "Type: message", then "\tat frame(file:line)" lines, then the causes.
std::string getStackTraceAsString(const std::exception& e);
std::string getCurrentStackTraceAsString();
// The current stack trace on standard error; takes no lock.
void printCurrentStackTrace();

// The text cut to maxSize code points, with an internal-error report, when it is longer.
std::optional<std::string> limitSizeWithWarning(int32_t maxSize,
                                                const std::optional<std::string>& text,
                                                const std::optional<std::string>& where);
// The text, or "<null pointer>" when absent.
std::string debugNullOrValue(const std::optional<std::string>& text);
// Outside text (request values, file lines, names) fit to go into a log line: every control
// character (U+0000 to U+001F, U+007F, U+0080 to U+009F) is written as "\n", "\r", "\t" or
// "\xNN" (two upper-case hex digits of the code point), so that the text cannot end the line or
// forge another one, nor send commands to a terminal showing the log. The rest stays as it is.
std::string escapeForLog(std::string_view text);

// ---- Replaceable parts (tests, the debug log file, output redirection) ----

// Receives each finished line including its line separator. Null restores standard output.
using LineWriter = std::function<void(std::string_view line)>;
void setOutputWriter(LineWriter writer);
// The clock of the stamps (its wall clock). Null restores the system clock.
using DiagnosticsClock = std::shared_ptr<qvClock>;
void setDiagnosticsClock(DiagnosticsClock clock);
int64_t diagnosticsNowMs();
// Receives every debug line (without separator) whether or not it is shown; a sink that throws
// gives two internal-error lines. Null removes it. Set under the class-wide lock.
using DebugLogSink = std::function<void(const std::string& line)>;
void setDebugLogSink(DebugLogSink sink);
bool hasDebugLogSink();
// The class-wide (re-entrant) lock of the diagnostics.
qvRecursiveMutex& diagnosticsLock();
// The stamp for an instant.
std::string formatLogStamp(int64_t epochMs);
// Stamps follow a change of the default time zone from the next second on; this makes the
// next stamp follow it at once.
void refreshLogStampFormat();

}  // namespace qorvel::commons::qorvelComn
