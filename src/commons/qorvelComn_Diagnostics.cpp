/*
 * Turns messages and exceptions into stamped text lines and hands them to a replaceable writer or,
 * without one, to standard output. The public overloads collapse into internalError, debugLine,
 * warningLine, infoLine and plainLine, which work on one shared Module under its recursive lock:
 * buildLine puts stamp, marker, message and exception together and writeLocked sends the result
 * off. Exception text comes from appendTrace, which walks the chain of causes and prints frames as
 * module offsets or as names found by a single resolver thread. Writer, clock, sink and the cached
 * stamp are shared by all threads and change only under that lock.
 */
#include "commons/qorvelComn_Diagnostics.h"

#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelException.h"
#include "commons/qorvelSettings.h"
#include "commons/qorvelThrowable.h"
#include "commons/qvLifetime.h"
#include "commons/qvStackFrames.h"
#include "commons/qvThreadSafety.h"
#include "commons/qvTimeZones.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>
#include <boost/stacktrace.hpp>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qorvel::commons::qorvelComn {

namespace {

constexpr const char* kLineSeparator = "\n";
// gMonthDayTimeTightFormatForLogsStr without its ".SSS", which is appended directly.
constexpr const char* kStampToSecond = "yyyyMMMdd-HHmmss";

// One instance, created through qvSingleton, serves the whole process. The lock is recursive, so a
// writer or sink that is called with it held can call back into these functions on the same thread
// without deadlock.
struct Module {
    qvRecursiveMutex lock;
    LineWriter writer QV_GUARDED_BY(lock);
    DiagnosticsClock clock QV_GUARDED_BY(lock);
    DebugLogSink sink QV_GUARDED_BY(lock);
    // Mirrors whether sink is set, so that debugLine can leave early without the lock. Written
    // only by setDebugLogSink, with the lock held.
    std::atomic<bool> sinkActive{false};
    // Cached stamp formatter and what it was made for.
    std::unique_ptr<icu::SimpleDateFormat> stampFormat QV_GUARDED_BY(lock);
    // The zone the formatter was given, compared with the current default zone to decide whether
    // the formatter can be kept.
    std::unique_ptr<icu::TimeZone> stampZone QV_GUARDED_BY(lock);
    // The epoch second whose text is in stampToSecond. It means something only while stampFormat
    // is set, since 0 is also a real second.
    int64_t stampSecond QV_GUARDED_BY(lock) = 0;
    std::string stampToSecond QV_GUARDED_BY(lock);
};

Module& module() {
    return qorvel::commons::qvSingleton<Module>();
}

int64_t nowLocked(Module& m) QV_REQUIRES(m.lock) {
    return (m.clock ? m.clock : qvClock::system())->currentTimeMillis();
}

// The part of the stamp down to the second is formatted by ICU once per second and kept; the
// default zone is looked at again whenever the second changes. Log files are read by tools:
// English month names, ASCII digits and the Gregorian year under every locale.
std::string stampLocked(Module& m, int64_t ms) QV_REQUIRES(m.lock) {
    // Rounds down, so that instants before 1970 also get a millisecond part from 0 to 999: for -1
    // ms, (-1 - 999) / 1000 gives second -1 and millis is -1 + 1000 = 999. Plain division would
    // give second 0 and millis -1, which breaks the digits below.
    int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    int millis = static_cast<int>(ms - second * 1000);
    // A null formatter forces the slow path even within a cached second; refreshLogStampFormat
    // relies on this.
    if (!m.stampFormat || second != m.stampSecond) {
        std::unique_ptr<icu::TimeZone> zone = qvTimeZones::createDefault();
        // A new second in the same zone only formats again; the formatter itself is rebuilt just
        // when the zone differs.
        if (!m.stampFormat || !m.stampZone || *m.stampZone != *zone) {
            UErrorCode status = U_ZERO_ERROR;
            auto fmt = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(kStampToSecond),
                                                               icu::Locale::getUS(), status);
            // The stamp is then the bare millisecond count. The cache stays untouched, so a later
            // call for a second that is not cached tries again.
            if (U_FAILURE(status))
                return std::to_string(ms);
            // The formatter takes a copy of the zone, so the original can be moved into stampZone
            // afterwards.
            fmt->setTimeZone(*zone);
            m.stampFormat = std::move(fmt);
            m.stampZone = std::move(zone);
        }
        icu::UnicodeString text;
        m.stampFormat->format(static_cast<UDate>(second * 1000), text);
        m.stampToSecond.clear();
        text.toUTF8String(m.stampToSecond);
        m.stampSecond = second;
    }
    std::string out;
    out.reserve(m.stampToSecond.size() + 4);
    out += m.stampToSecond;
    out += '.';
    // Three digits with leading zeros: 45 ms gives 45 / 100 = 0, 45 / 10 % 10 = 4 and 45 % 10 = 5,
    // hence ".045".
    out += static_cast<char>('0' + millis / 100);
    out += static_cast<char>('0' + millis / 10 % 10);
    out += static_cast<char>('0' + millis % 10);
    return out;
}

// The separator is appended first so that the writer gets the whole line in one call. A writer
// that throws does not fail the code that logs.
void writeLocked(Module& m, std::string line) QV_REQUIRES(m.lock) {
    line += kLineSeparator;
    try {
        if (m.writer) {
            m.writer(line);
        } else {
            std::fwrite(line.data(), 1, line.size(), stdout);
            // Flushed line by line, so that written lines do not sit in the stdio buffer if the
            // process dies.
            std::fflush(stdout);
        }
    } catch (...) {
        // A failed write is not reported.
    }
}

void appendExceptionPart(std::string& line, bool hasMessage, const std::exception& e) {
    if (hasMessage)
        line += '\n';
    line += exceptionTypeName(e);
    line += '\n';
    line += exceptionMessageOrNull(e);
    line += '\n';
    // This text already ends with a line separator and writeLocked adds one more, so an entry with
    // an exception is followed by an empty line.
    line += getStackTraceAsString(e);
}

enum class Kind { InternalError, Warning, Debug };

// Null stands for an absent message or exception. An empty message still counts as given and puts
// the exception's type name on a line of its own; with a null message the name follows the marker
// directly.
std::string buildLine(Module& m, Kind kind, const std::string_view* message,
                      const std::exception* e) QV_REQUIRES(m.lock) {
    std::string stamp = stampLocked(m, nowLocked(m));
    std::string line;
    line.reserve(stamp.size() + 18 + (message ? message->size() : 0));
    if (kind != Kind::Debug)
        line += '[';
    line += stamp;
    switch (kind) {
        case Kind::InternalError:
            line += "] INTERNALERROR:";
            break;
        case Kind::Warning:
            line += "] WARN:";
            break;
        case Kind::Debug:
            line += " DEBUG:";
            break;
    }
    if (message)
        line.append(message->data(), message->size());
    if (e)
        appendExceptionPart(line, message != nullptr, *e);
    return line;
}

// The showInternalError and ierr overloads end here, directly or through internalErrorPtr. With
// both arguments null the line is the stamp and the bare marker.
void internalError(const std::string_view* message, const std::exception* e) {
    // The settings come first: their creation may itself report through here.
    if (!qorvelSettings::current().gShowInternalErrors.load(std::memory_order_relaxed))
        return;
    Module& m = module();
    qvRecursiveLock guard(m.lock);
    writeLocked(m, buildLine(m, Kind::InternalError, message, e));
}

// An exception_ptr gives access to its object only by rethrowing. The line is built inside the
// handler, where the caught reference is certain to be alive. A null pointer is reported as a
// message without an exception.
void internalErrorPtr(const std::string_view* message, const std::exception_ptr& e) {
    if (!e) {
        internalError(message, nullptr);
        return;
    }
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        internalError(message, &ex);
    } catch (...) {
        // A thrown value that is no std::exception, such as an int, has no message to read; this
        // object takes its place because buildLine needs a std::exception.
        qorvelException unknown("unknown exception");
        internalError(message, &unknown);
    }
}

// The line goes to the output, to the sink or to both in one locked step, so both receive the
// lines of several threads in the same order.
void debugLine(const std::string_view* message, const std::exception* e) {
    bool shown = qorvelSettings::current().gShowDebugMessages.load(std::memory_order_relaxed);
    Module& m = module();
    // The usual exit when nobody wants debug lines: no lock is taken and no line is built. The
    // acquire load pairs with the release store in setDebugLogSink.
    if (!shown && !m.sinkActive.load(std::memory_order_acquire))
        return;
    std::string line;
    std::exception_ptr sinkFailure;
    {
        qvRecursiveLock guard(m.lock);
        // The sink may have been removed between the check of sinkActive and the taking of the
        // lock.
        if (!shown && !m.sink)
            return;
        line = buildLine(m, Kind::Debug, message, e);
        // Passed as a copy, because writeLocked appends the separator while the sink and the
        // failure report below use the line without it.
        if (shown)
            writeLocked(m, line);
        if (m.sink) {
            try {
                m.sink(line);
            } catch (...) {
                sinkFailure = std::current_exception();
            }
        }
    }
    // Reported without the diagnostics lock: the report may need the settings lock, which
    // comes before it.
    if (sinkFailure) {
        // ierr writes internal-error lines, which do not go to the sink, so a failing sink cannot
        // set itself off again.
        ierr("Error logging the following message into debugging file", sinkFailure);
        ierr("The debugging message is '" + line + "'");
    }
}

void warningLine(const std::string_view* message, const std::exception* e) {
    Module& m = module();
    qvRecursiveLock guard(m.lock);
    writeLocked(m, buildLine(m, Kind::Warning, message, e));
}

void infoLine(std::string_view message) {
    Module& m = module();
    qvRecursiveLock guard(m.lock);
    std::string line;
    line += '[';
    line += stampLocked(m, nowLocked(m));
    line += "] ";
    line.append(message.data(), message.size());
    writeLocked(m, std::move(line));
}

void plainLine(std::string_view text) {
    Module& m = module();
    qvRecursiveLock guard(m.lock);
    writeLocked(m, std::string(text));
}

// ---- stack-trace text ----

struct ResolvedFrame {
    // Empty when the frame could not be resolved; appendFrames then prints the address.
    std::string name;
    std::string file;
    // 0 means unknown; the file is then printed without a line number.
    std::size_t line = 0;
};

// boost::stacktrace resolves names through a libbacktrace state kept per thread: the binary's
// parsed debug information (some 15 MB), mapped by libbacktrace itself and never given back,
// not even when the thread ends. Every frame is therefore resolved on one thread that lives
// as long as the process, so that state exists once; what it resolved is kept (the same
// frames come back again and again), so that traces of busy threads do not queue for it.
class FrameResolver {
public:
    // The thread is detached and uses this object in an endless loop, so a FrameResolver must not
    // be destroyed while the process runs; appendFrames keeps it in a qvProcessLifetime for that
    // reason. The members are initialised before this body starts the thread.
    FrameResolver() {
        std::thread([this] { run(); }).detach();
    }

    // Known addresses are answered from gKnown; the others go into one Job on this function's
    // stack. The resolver thread holds only a pointer to it, so this function must not return
    // before done is set. frames needs at least count entries.
    std::vector<ResolvedFrame> resolve(const std::vector<const void*>& frames, size_t count) {
        std::vector<ResolvedFrame> out(count);
        std::vector<size_t> missing;
        Job job;
        qvUniqueLock lock(gLock);
        for (size_t i = 0; i < count; ++i) {
            auto it = gKnown.find(frames[i]);
            if (it != gKnown.end()) {
                out[i] = it->second;
            } else {
                // Remembers where each queued frame belongs. With frames A, B, C and only B known,
                // missing becomes {0, 2}, and job.out[1], the result for C, lands in out[2].
                missing.push_back(i);
                job.frames.push_back(frames[i]);
            }
        }
        if (missing.empty())
            return out;
        gJobs.push_back(&job);
        // The resolver thread and the waiting callers share this condition variable. notify_one
        // could wake another caller instead of the thread, so everyone is woken and checks its own
        // condition.
        gWake.notify_all();
        gWake.wait(lock.native(), [&]() QV_NO_THREAD_SAFETY_ANALYSIS { return job.done; });
        // job.out is shorter than missing when resolving broke off; the entries left over keep
        // their empty names.
        for (size_t k = 0; k < missing.size() && k < job.out.size(); ++k)
            out[missing[k]] = std::move(job.out[k]);
        return out;
    }

private:
    // Owned by the waiting caller. frames is filled before the job is queued and not changed
    // afterwards; out and done are written under gLock.
    struct Job {
        std::vector<const void*> frames;
        std::vector<ResolvedFrame> out;
        bool done = false;
    };
    // Code addresses of one process: a bound that real programs stay far below.
    static constexpr size_t kMaxKnown = 1 << 16;

    void run() {
        pthread_setname_np(pthread_self(), "qvFrameResolver");
        for (;;) {
            Job* job = nullptr;
            {
                qvUniqueLock lock(gLock);
                gWake.wait(lock.native(),
                           [&]() QV_NO_THREAD_SAFETY_ANALYSIS { return !gJobs.empty(); });
                job = gJobs.front();
                gJobs.pop_front();
            }
            // Resolving runs without gLock, so callers whose frames are all known need not wait
            // for it.
            std::vector<ResolvedFrame> out;
            try {
                out.reserve(job->frames.size());
                for (const void* address : job->frames) {
                    boost::stacktrace::frame f(address);
                    out.push_back({f.name(), f.source_file(), f.source_line()});
                }
            } catch (...) {
                // Out of memory while resolving: the frames not resolved print as addresses.
            }
            qvLockGuard guard(gLock);
            // Copies into the cache before out is moved to the job. Two callers may have queued
            // the same address; emplace then keeps the first entry. Once the cache holds 65536
            // addresses nothing more is added, and new ones are resolved anew each time.
            for (size_t k = 0; k < out.size() && gKnown.size() < kMaxKnown; ++k)
                gKnown.emplace(job->frames[k], out[k]);
            job->out = std::move(out);
            // As soon as gLock is released the caller may return and end the job's life, so the
            // job must not be touched after this block.
            job->done = true;
            gWake.notify_all();
        }
    }

    qvMutex gLock;
    std::condition_variable gWake;
    std::deque<Job*> gJobs QV_GUARDED_BY(gLock);
    std::unordered_map<const void*, ResolvedFrame> gKnown QV_GUARDED_BY(gLock);
};

// count may be smaller than frames.size(): appendTrace leaves out the tail that is shared with the
// enclosing trace.
void appendFrames(std::string& out, const std::vector<const void*>& frames, size_t count,
                  const std::string& indent) {
    if (count == 0)
        return;
    std::vector<ResolvedFrame> resolved;
    if (frameNames() == qvFrameNames::Resolved) {
        // Created at the first trace with resolved names, so a process that prints none starts no
        // resolver thread.
        static const qvProcessLifetime<FrameResolver> resolver;
        resolved = resolver->resolve(frames, count);
    } else {
        resolved.resize(count);
        for (size_t i = 0; i < count; ++i)
            resolved[i].name = frameModuleOffset(frames[i]);
    }
    for (size_t i = 0; i < count; ++i) {
        const ResolvedFrame none;
        const ResolvedFrame& f = i < resolved.size() ? resolved[i] : none;
        std::string name = f.name;
        if (name.empty()) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%p", frames[i]);
            name = buf;
        }
        out += indent;
        out += "\tat ";
        out += name;
        // Three forms: "at f(a.cpp:12)" with file and line, "at f(a.cpp)" with the file alone, "at
        // f(Unknown Source)" with neither.
        if (f.file.empty()) {
            out += "(Unknown Source)";
        } else if (f.line == 0) {
            out += "(" + f.file + ")";
        } else {
            out += "(" + f.file + ":" + std::to_string(f.line) + ")";
        }
        out += kLineSeparator;
    }
}

// Only a qorvelThrowable carries frames. Other exceptions share one empty list, so that a
// reference can be returned in both cases.
const std::vector<const void*>& framesOf(const std::exception& e) {
    static const qvProcessLifetime<const std::vector<const void*>> none;
    if (const auto* t = dynamic_cast<const qorvelThrowable*>(&e))
        return t->stackFrames();
    return *none;
}

// Prints e and then, by recursion, its causes. enclosing holds the frames of the exception that e
// caused and is null at the top; heading goes in front of the text. seen holds the addresses
// already printed and ends a chain that leads back into itself.
void appendTrace(std::string& out, const std::exception& e,
                 const std::vector<const void*>* enclosing, const std::string& heading,
                 std::set<const void*>& seen) {
    if (!seen.insert(&e).second) {
        out += "\t[CIRCULAR REFERENCE:" + exceptionText(e) + "]";
        out += kLineSeparator;
        return;
    }
    out += heading + exceptionText(e);
    out += kLineSeparator;
    const auto& frames = framesOf(e);
    size_t shown = frames.size();
    size_t common = 0;
    if (enclosing) {
        size_t a = frames.size(), b = enclosing->size();
        // The callers that two traces share stand at the end of both lists, so they are compared
        // backwards. For frames {1, 7, 8} within {2, 3, 7, 8}, common becomes 2: frame 1 is
        // printed, followed by "... 2 more".
        while (a > 0 && b > 0 && frames[a - 1] == (*enclosing)[b - 1]) {
            --a;
            --b;
            ++common;
        }
        shown = frames.size() - common;
    }
    appendFrames(out, frames, shown, "");
    if (common > 0) {
        out += "\t... " + std::to_string(common) + " more";
        out += kLineSeparator;
    }
    const auto* t = dynamic_cast<const qorvelThrowable*>(&e);
    if (t && t->cause()) {
        try {
            // Deeper causes are printed inside this handler, so the outer exceptions stay alive
            // and no address in seen can be taken over by a later object.
            std::rethrow_exception(t->cause());
        } catch (const std::exception& cause) {
            appendTrace(out, cause, &frames, "Caused by: ", seen);
        } catch (...) {
            out += "Caused by: unknown exception";
            out += kLineSeparator;
        }
    }
}

}  // namespace

void showInternalError(std::nullopt_t) {
    internalError(nullptr, nullptr);
}
// The address of the parameter marks the message as given. It is used only until the line has been
// built, before this call returns.
void showInternalError(std::string_view message) {
    internalError(&message, nullptr);
}
void showInternalError(std::string_view message, const std::exception& e) {
    internalError(&message, &e);
}
void showInternalError(const std::exception& e) {
    internalError(nullptr, &e);
}
void showInternalError(std::string_view message, const std::exception_ptr& e) {
    internalErrorPtr(&message, e);
}
void showInternalError(const std::exception_ptr& e) {
    internalErrorPtr(nullptr, e);
}
void ierr(std::string_view message) {
    internalError(&message, nullptr);
}
void ierr(std::string_view message, const std::exception& e) {
    internalError(&message, &e);
}
void ierr(const std::exception& e) {
    internalError(nullptr, &e);
}
void ierr(std::string_view message, const std::exception_ptr& e) {
    internalErrorPtr(&message, e);
}
void ierr(const std::exception_ptr& e) {
    internalErrorPtr(nullptr, e);
}

void debugMessage(std::string_view message) {
    debugLine(&message, nullptr);
}
void debugMessage(std::string_view message, const std::exception& e) {
    debugLine(&message, &e);
}
void deb(std::string_view message) {
    debugLine(&message, nullptr);
}
void deb(std::string_view message, const std::exception& e) {
    debugLine(&message, &e);
}
void deb(const std::exception& e) {
    debugLine(nullptr, &e);
}

void showInternalWarning(std::string_view message) {
    warningLine(&message, nullptr);
}
void showInternalWarning(std::string_view message, const std::exception& e) {
    warningLine(&message, &e);
}
void showInternalWarning(const std::exception& e) {
    warningLine(nullptr, &e);
}
void iwarn(std::string_view message) {
    warningLine(&message, nullptr);
}

void info(std::string_view message) {
    infoLine(message);
}
void info(std::nullopt_t) {
    infoLine("null");
}
void printToOut(std::string_view text) {
    plainLine(text);
}
void printToOut(std::nullopt_t) {
    plainLine("null");
}
void o(std::string_view text) {
    plainLine(text);
}
void o(std::nullopt_t) {
    plainLine("null");
}

std::string getStackTraceAsString(const std::exception& e) {
    std::string out;
    std::set<const void*> seen;
    appendTrace(out, e, nullptr, "", seen);
    return out;
}

// The exception is never thrown and serves only to carry the frames, so the text begins with its
// type and message.
std::string getCurrentStackTraceAsString() {
    qorvelException here("Dummy Exception for finding location");
    return getStackTraceAsString(here);
}

// Goes past writeLocked, so a writer set with setOutputWriter does not receive this text.
void printCurrentStackTrace() {
    std::string text = getCurrentStackTraceAsString();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::optional<std::string> limitSizeWithWarning(int32_t maxSize,
                                                const std::optional<std::string>& text,
                                                const std::optional<std::string>& where) {
    if (!text)
        return std::nullopt;
    // Zero or a negative size means no limit.
    if (maxSize <= 0)
        return text;
    size_t length = codePointCount(*text);
    if (length <= static_cast<size_t>(maxSize))
        return text;
    std::string report = "String exceeded max size " + std::to_string(maxSize) + "(it was " +
                         std::to_string(length) + ") and was truncated in " +
                         where.value_or("null");
    // The report appears only while internal errors are shown; the text is cut either way.
    showInternalError(report);
    // Finds the byte position after maxSize code points, so that no multi-byte character is split.
    // For "aéb", 4 bytes long, and maxSize 2, pos ends at 3.
    size_t pos = 0;
    for (int32_t i = 0; i < maxSize; ++i)
        utf8Next(*text, pos);
    return text->substr(0, pos);
}

std::string debugNullOrValue(const std::optional<std::string>& text) {
    return text ? *text : std::string("<null pointer>");
}

std::string escapeForLog(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Taken as unsigned, since a plain char above 7F may be negative and would then pass as a
        // control character.
        unsigned code = static_cast<unsigned char>(text[i]);
        // C1 controls are two bytes in UTF-8: C2 80 to C2 9F. Other bytes above 7F are parts of
        // characters and stay.
        const bool c1 = code == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        // Consumes both bytes and goes on with the second as the code point: C2 85 becomes "\x85".
        if (c1)
            code = static_cast<unsigned char>(text[++i]);
        if (code == '\n') {
            out += "\\n";
        } else if (code == '\r') {
            out += "\\r";
        } else if (code == '\t') {
            out += "\\t";
        } else if (code < 0x20 || code == 0x7F || c1) {
            out += "\\x";
            out += kHex[code >> 4];
            out += kHex[code & 15];
        } else {
            // A backslash passes unchanged too, so the result cannot always be turned back into
            // the original text.
            out += text[i];
        }
    }
    return out;
}

// The writer runs under this lock, so after the return no other thread is still inside the old
// one.
void setOutputWriter(LineWriter writer) {
    Module& m = module();
    qvRecursiveLock guard(m.lock);
    m.writer = std::move(writer);
}

void setDiagnosticsClock(DiagnosticsClock clock) {
    Module& m = module();
    qvRecursiveLock guard(m.lock);
    m.clock = std::move(clock);
}

int64_t diagnosticsNowMs() {
    Module& m = module();
    qvRecursiveLock guard(m.lock);
    return nowLocked(m);
}

void setDebugLogSink(DebugLogSink sink) {
    Module& m = module();
    qvRecursiveLock guard(m.lock);
    m.sink = std::move(sink);
    // Stored under the same lock as sink, so the two agree for whoever holds it.
    m.sinkActive.store(static_cast<bool>(m.sink), std::memory_order_release);
}

// Takes no lock, so the answer may be outdated by the time the caller acts on it.
bool hasDebugLogSink() {
    return module().sinkActive.load(std::memory_order_acquire);
}

// A thread holding this lock can write several lines with no other thread's line between them,
// because each function takes it again recursively.
qvRecursiveMutex& diagnosticsLock() {
    return module().lock;
}

void refreshLogStampFormat() {
    Module& m = module();
    qvRecursiveLock guard(m.lock);
    // Without a formatter, stampLocked looks at the default zone again even if the second has not
    // changed.
    m.stampFormat.reset();
}

// Shares the one-second cache with the log lines: a stamp for another second replaces the cached
// text, and the next line has to format its own second again.
std::string formatLogStamp(int64_t epochMs) {
    Module& m = module();
    qvRecursiveLock guard(m.lock);
    return stampLocked(m, epochMs);
}

}  // namespace qorvel::commons::qorvelComn
