/*
 * Formats log messages as text and passes each finished one to a replaceable sink. Messages that
 * pass the threshold check enter through realSystemPrintln or writeNamed; buildLine puts together
 * stamp, mark, tag, text, stack trace and hex dump, and writeRaw hands the result to the sink.
 * Clock and sink live in one shared snapshot that is swapped as a whole under hooksLock, while
 * writeLock is held only around the sink call. Formatting therefore runs outside both locks, and
 * one slow trace or dump does not hold up other threads.
 */
#include "log2/Log.h"
#include "commons/qvLifetime.h"
#include "commons/qvStackFrames.h"
#include "commons/qvThreadSafety.h"

#include <cxxabi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeinfo>

#include <boost/stacktrace.hpp>

namespace norvane::log2 {

namespace {

struct Outputs {
    Log::Clock clock;
    Log::Sink sink;
};

// Flushes after every text, so a line is not left in the stdio buffer if the process dies.
void writeStdout(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Never destroyed: threads still logging at process end must not touch a destroyed static.
struct LogState {
    qorvel::commons::qvMutex hooksLock;
    // Never null: it starts with the defaults and replaceOutputs only stores a new object, so
    // readers dereference it unchecked.
    std::shared_ptr<const Outputs> outputs QV_GUARDED_BY(hooksLock) =
        std::make_shared<const Outputs>(Outputs{qorvel::commons::qvClock::system(), writeStdout});
    qorvel::commons::qvMutex writeLock;  // serialises the sink's writes: lines never interleave
    qorvel::commons::qvMutex classLock;  // serialises switching the system-log output
};

LogState& state() {
    return qorvel::commons::qvSingleton<LogState>();
}

// Copies the pointer under the lock. The caller's copy keeps that clock and sink alive even if
// another thread replaces them before they are used.
std::shared_ptr<const Outputs> currentOutputs() {
    LogState& s = state();
    qorvel::commons::qvLockGuard g(s.hooksLock);
    return s.outputs;
}

// setClock selects which of the two arguments counts; the other is ignored and its current value
// carried over. Copying and publishing happen under one lock, so a concurrent setClock and
// setOutput cannot undo each other's change.
void replaceOutputs(Log::Clock clock, Log::Sink sink, bool setClock) {
    LogState& s = state();
    qorvel::commons::qvLockGuard g(s.hooksLock);
    Outputs next = *s.outputs;
    if (setClock)
        next.clock = clock ? std::move(clock) : qorvel::commons::qvClock::system();
    else
        next.sink = sink ? std::move(sink) : Log::Sink(writeStdout);
    s.outputs = std::make_shared<const Outputs>(std::move(next));
}

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void appendThrowableLine(std::string& out, const std::exception& e) {
    out.append(Log::typeName(typeid(e)));
    const char* what = e.what();
    if (what && *what)
        out.append(": ").append(what);
    out.append(1, '\n');
}

// Walks the nested exceptions from the outside in. The first call passes depth 0 and depth 33
// returns at once, so at most 33 causes are printed.
void appendCauses(std::string& out, const std::exception& e, int depth) {
    if (depth > 32)
        return;
    try {
        // Does nothing when e carries no nested exception, which ends the recursion. Otherwise the
        // cause exists as a reference only inside the handler, so the deeper call has to be made
        // there.
        std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
        out.append("Caused by: ");
        appendThrowableLine(out, cause);
        appendCauses(out, cause, depth + 1);
    } catch (...) {
        out.append("Caused by: unknown exception\n");
    }
}

const char kHexDigits[] = "0123456789abcdef";

}  // namespace

std::string Log::typeName(const std::type_info& type) {
    const char* raw = type.name();
    int status = 0;
    // The demangler allocates its result with malloc, hence the free below; on failure it returns
    // null, the raw name is used and free(nullptr) is harmless.
    char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : raw;
    std::free(demangled);
    return name;
}

// The check comes before the store, so a rejected value leaves the old threshold in force.
void Log::setDisplayPriority(int32_t priority) {
    if (priority < VERBOSE || priority > ASSERT)
        throw std::out_of_range("setDisplayPriority was called with the invalid priority " +
                                std::to_string(priority));
    gCurrDisplayPriority.store(priority, std::memory_order_relaxed);
}

void Log::showDebuggingMessages(bool show) {
    gCurrDisplayPriority.store(show ? VERBOSE : INFO, std::memory_order_relaxed);
}

// Only the change from off to on reports the error; repeated calls with true stay silent until the
// flag has been switched off again.
void Log::setlogToAndroidLog(bool on) {
    bool lookupFailed = false;
    {
        qorvel::commons::qvLockGuard g(state().classLock);
        if (on) {
            if (!gLogToAndroidLog.load()) {
                gLogToAndroidLog.store(true);
                // There is no system-log class "android.util.Log" on this platform.
                lookupFailed = true;
            }
        } else {
            gLogToAndroidLog.store(false);
        }
    }
    // Logged after classLock is released, so no sink code runs while that lock is held.
    if (lookupFailed)
        e(LogTag("Log"), "Error while setting up logging to android",
          std::runtime_error("android.util.Log"));
}

std::string Log::getStackTraceString(const std::exception* failure) {
    std::string out;
    if (!failure)
        return out;
    appendThrowableLine(out, *failure);
    // Skips the innermost frame and keeps at most 64.
    boost::stacktrace::stacktrace trace(1, 64);
    const bool resolve = qorvel::commons::frameNames() == qorvel::commons::qvFrameNames::Resolved;
    for (const auto& frame : trace) {
        out.append("  at ");
        // Without name resolution each frame is written as module and offset, and the symbol and
        // source lookups below are skipped.
        if (!resolve) {
            out.append(qorvel::commons::frameModuleOffset(frame.address())).append(1, '\n');
            continue;
        }
        std::string name = frame.name();
        out.append(name.empty() ? "?" : name);
        std::string file = frame.source_file();
        if (!file.empty()) {
            out.append(" (").append(file).append(1, ':').append(
                std::to_string(frame.source_line()));
            out.append(1, ')');
        }
        out.append(1, '\n');
    }
    appendCauses(out, *failure, 0);
    // Tabs can come in through exception messages or names; the usual text without any is returned
    // without a second copy.
    if (out.find('\t') == std::string::npos)
        return out;
    std::string widened;
    widened.reserve(out.size() + 16);
    for (char c : out) {
        if (c == '\t')
            widened.append("  ");
        else
            widened.push_back(c);
    }
    return widened;
}

// Every mark is six characters wide, the fallback included, so what follows the stamp starts in
// the same column for any priority.
std::string_view Log::markOf(int32_t priority) noexcept {
    switch (priority) {
        case VERBOSE:
            return " VERB:";
        case DEBUG:
            return " DEBG:";
        case INFO:
            return " INFO:";
        case WARN:
            return " WARN:";
        case ERROR:
            return " ERRR:";
        case ASSERT:
            return " ASRT:";
        default:
            return " ????:";
    }
}

void Log::hexdump(std::string& out, std::optional<Bytes> bytes, std::string_view eol) {
    if (!bytes) {
        out.append("null byte array").append(eol);
        return;
    }
    if (bytes->empty()) {
        out.append("zero-length byte array").append(eol);
        return;
    }
    const Bytes b = *bytes;
    // Rounds up to whole rows: 17 bytes give (17 + 15) / 16 = 2.
    const size_t rows = (b.size() + 15) / 16;
    out.reserve(out.size() + rows * (8 + 48 + 4 + 16 + eol.size()));
    for (size_t row = 0; row < b.size(); row += 16) {
        // Room for 16 hex digits, " ||" and the terminator; offsets above ffff simply widen the
        // column.
        char offset[24];
        int n = std::snprintf(offset, sizeof offset, "%04zx ||", row);
        out.append(offset, static_cast<size_t>(n));
        for (size_t k = row; k < row + 16; ++k) {
            if (k < b.size()) {
                out.append(1, ' ');
                out.append(1, kHexDigits[b[k] >> 4]);
                out.append(1, kHexDigits[b[k] & 0x0F]);
            } else {
                // Pads a short last row so the text column stays aligned: with 17 bytes, the
                // second row holds one value and 15 of these.
                out.append(" --");
            }
        }
        out.append(" || ");
        for (size_t k = row; k < row + 16; ++k) {
            if (k >= b.size())
                out.append(1, ' ');
            else
                out.append(1, (b[k] >= 0x20 && b[k] <= 0x7E) ? static_cast<char>(b[k]) : '-');
        }
        out.append(eol);
    }
}

void Log::appendTimeStamp(std::string& out, int64_t epochMillis) {
    int64_t secs = epochMillis / 1000;
    int64_t millis = epochMillis % 1000;
    // Division truncates toward zero, so times before the epoch need a borrow: -1 gives secs 0 and
    // millis -1, corrected to -1 and 999.
    if (millis < 0) {
        millis += 1000;
        --secs;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    // A time that cannot be converted leaves all fields zero and prints as 1900Jan00-000000 plus
    // the milliseconds.
    if (!localtime_r(&t, &tm))
        tm = std::tm{};
    char buf[40];
    int n = std::snprintf(buf, sizeof buf, "%04d%s%02d-%02d%02d%02d.%03d", tm.tm_year + 1900,
                          kMonths[(tm.tm_mon % 12 + 12) % 12], tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec, static_cast<int>(millis));
    // snprintf returns the length the full text would have had, so it is capped at the 39
    // characters the buffer can hold.
    if (n > 0)
        out.append(buf,
                   static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

std::string Log::formatTimeStamp(int64_t epochMillis) {
    std::string out;
    appendTimeStamp(out, epochMillis);
    return out;
}

int64_t Log::currentTimeMillis() {
    return currentOutputs()->clock->currentTimeMillis();
}

void Log::setClock(Clock clock) {
    replaceOutputs(std::move(clock), nullptr, true);
}

void Log::setOutput(Sink sink) {
    replaceOutputs(nullptr, std::move(sink), false);
}

// The sink runs with writeLock held, so it must not log through this class itself. A sink replaced
// after the snapshot was taken may still receive this text.
void Log::writeRaw(std::string_view text) {
    std::shared_ptr<const Outputs> out = currentOutputs();
    qorvel::commons::qvLockGuard g(state().writeLock);
    out->sink(text);
}

void Log::buildLine(std::string& out, int32_t priority, const std::string_view* tagName,
                    std::string_view text, const std::exception* failure,
                    std::optional<Bytes> bytes) {
    std::shared_ptr<const Outputs> outputs = currentOutputs();
    // The fixed 32 covers stamp (20), mark (6), blank and line end; 80 per row covers a dump row
    // of 76. A stack trace is not counted and may make the string grow.
    out.reserve(32 + (tagName ? tagName->size() : 0) + text.size() +
                (bytes ? (bytes->size() / 16 + 1) * 80 : 0));
    appendTimeStamp(out, outputs->clock->currentTimeMillis());
    out.append(markOf(priority));
    if (tagName)
        out.append(*tagName).append(1, ' ');
    out.append(text);
    // The trace ends with its own line end, so a blank line follows it.
    if (failure)
        out.append(1, '\n').append(getStackTraceString(failure));
    if (bytes) {
        out.append(1, '\n');
        // Handled here, so a message with empty bytes gets this wording and not the one hexdump
        // uses.
        if (bytes->empty())
            out.append("Empty byte array");
        else
            hexdump(out, bytes);
    }
    out.append(1, '\n');
}

// tag may be null; the text then follows the mark directly.
void Log::realSystemPrintln(int32_t priority, const LogTag* tag, std::string_view text,
                            const std::exception* failure, std::optional<Bytes> bytes) {
    std::string line;
    std::string_view name;
    if (tag)
        name = tag->getName();
    buildLine(line, priority, tag ? &name : nullptr, text, failure, bytes);
    writeRaw(line);
}

// Does not check the priority: callers test isLoggable first. Taking the tag as plain text avoids
// building a LogTag.
void Log::writeNamed(int32_t priority, std::string_view tag, std::string_view text,
                     const std::exception* failure, std::optional<Bytes> bytes) {
    std::string line;
    buildLine(line, priority, &tag, text, failure, bytes);
    writeRaw(line);
}

// Builds the combined tag for each message, which is why callers check the threshold beforehand.
// processMessage checks again, so a threshold raised in between still drops the message.
void LogBind::subMessage(int32_t priority, std::string_view sub, std::string_view text,
                         const std::exception* failure, std::optional<Log::Bytes> bytes) const {
    LogTag tag = gtag.concat(sub);
    Log::processMessage(priority, &tag, text, failure, bytes);
}

}  // namespace norvane::log2
