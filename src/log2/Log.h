#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>

#include "commons/qvClock.h"
#include "commons/qvLifetime.h"
#include "log2/LogTag.h"

namespace norvane::log2 {

// The client stack's process-wide logger. A message is written as one line on standard output
// when its priority is at least the display threshold; a message below it costs one comparison.
class Log {
public:
    Log() = delete;

    static constexpr int32_t VERBOSE = 2;
    static constexpr int32_t DEBUG = 3;
    static constexpr int32_t INFO = 4;
    static constexpr int32_t WARN = 5;
    static constexpr int32_t ERROR = 6;
    static constexpr int32_t ASSERT = 7;

    static constexpr std::string_view gMonthDayTimeTightFormatForLogsStr = "yyyyMMMdd-HHmmss.SSS";

    // Read without a lock by design.
    static inline std::atomic<int32_t> gCurrDisplayPriority{4};
    static inline std::atomic<bool> gLogToAndroidLog{false};

    using Bytes = std::span<const uint8_t>;
    // The wall clock of the stamps (currentTimeMillis); replaceable for tests.
    using Clock = std::shared_ptr<qorvel::commons::qvClock>;
    // Receives one whole line (line end included) per call; replaceable for tests.
    using Sink = std::function<void(std::string_view)>;

#define NV_LOG2_LETTER(letter, prio)                                                              \
    static void letter(const LogTag& tag, std::string_view text) {                                \
        processMessage(prio, &tag, text, nullptr, std::nullopt);                                  \
    }                                                                                             \
    static void letter(const LogTag& tag, std::string_view text, const std::exception& failure) { \
        processMessage(prio, &tag, text, &failure, std::nullopt);                                 \
    }                                                                                             \
    static void letter(const LogTag& tag, std::string_view text, Bytes bytes) {                   \
        processMessage(prio, &tag, text, nullptr, bytes);                                         \
    }                                                                                             \
    static void letter(std::string_view tag, std::string_view text) {                             \
        if (isLoggable(prio))                                                                     \
            writeNamed(prio, tag, text, nullptr, std::nullopt);                                   \
    }                                                                                             \
    static void letter(std::string_view tag, std::string_view text,                               \
                       const std::exception& failure) {                                           \
        if (isLoggable(prio))                                                                     \
            writeNamed(prio, tag, text, &failure, std::nullopt);                                  \
    }                                                                                             \
    static void letter(std::string_view tag, std::string_view text, Bytes bytes) {                \
        if (isLoggable(prio))                                                                     \
            writeNamed(prio, tag, text, nullptr, bytes);                                          \
    }

    NV_LOG2_LETTER(v, VERBOSE)
    NV_LOG2_LETTER(d, DEBUG)
    NV_LOG2_LETTER(i, INFO)
    NV_LOG2_LETTER(w, WARN)
    NV_LOG2_LETTER(e, ERROR)
    NV_LOG2_LETTER(wtf, ASSERT)
#undef NV_LOG2_LETTER

    static bool isLoggable(int32_t priority) noexcept {
        return priority >= gCurrDisplayPriority.load(std::memory_order_relaxed);
    }

    // Writes the line when the priority reaches the threshold; the system-log hand-off
    // receives every message and does nothing on this platform.
    static void processMessage(int32_t priority, const LogTag* tag, std::string_view text,
                               const std::exception* failure, std::optional<Bytes> bytes) {
        if (isLoggable(priority))
            realSystemPrintln(priority, tag, text, failure, bytes);
    }

    // Throws std::out_of_range for a value outside 2..7.
    static void setDisplayPriority(int32_t priority);
    static void showDebuggingMessages(bool show);
    static void setlogToAndroidLog(bool on);

    // The failure's type and message, the frames of the stack where it is reported and its
    // nested causes ("Caused by: "); tabs become two blanks. Empty for none.
    static std::string getStackTraceString(const std::exception* failure);

    static std::string_view markOf(int32_t priority) noexcept;
    // The readable (demangled) name of a type, as used in stack-trace texts.
    static std::string typeName(const std::type_info& type);

    // Rows of 16 bytes: "%04x ||", " %02x" or " --", " || ", printable characters; each row
    // ends with eol.
    static void hexdump(std::string& out, std::optional<Bytes> bytes, std::string_view eol = "\n");

    // "yyyyMMMdd-HHmmss.SSS" in the local time zone with English month names.
    static std::string formatTimeStamp(int64_t epochMillis);
    static void appendTimeStamp(std::string& out, int64_t epochMillis);

    static int64_t currentTimeMillis();
    // An empty clock or sink restores the default (system clock, standard output).
    static void setClock(Clock clock);
    static void setOutput(Sink sink);
    // Writes one finished text through the current output, serialised with every other line.
    static void writeRaw(std::string_view text);

private:
    static void realSystemPrintln(int32_t priority, const LogTag* tag, std::string_view text,
                                  const std::exception* failure, std::optional<Bytes> bytes);
    static void writeNamed(int32_t priority, std::string_view tag, std::string_view text,
                           const std::exception* failure, std::optional<Bytes> bytes);
    static void buildLine(std::string& out, int32_t priority, const std::string_view* tagName,
                          std::string_view text, const std::exception* failure,
                          std::optional<Bytes> bytes);
};

// A logger bound to one tag; the sub-tag forms log under tag + "/" + sub-tag.
class LogBind {
public:
    explicit LogBind(LogTag tag) : gtag(std::move(tag)) {}
    explicit LogBind(std::string name) : gtag(std::move(name)) {}

    const LogTag gtag;

#define NV_LOG2_BIND_LETTER(letter, prio)                                                   \
    void letter(std::string_view text) const {                                              \
        Log::processMessage(prio, &gtag, text, nullptr, std::nullopt);                      \
    }                                                                                       \
    void letter(std::string_view sub, std::string_view text) const {                        \
        if (Log::isLoggable(prio))                                                          \
            subMessage(prio, sub, text, nullptr, std::nullopt);                             \
    }                                                                                       \
    void letter(std::string_view sub, std::string_view text, const std::exception& failure) \
        const {                                                                             \
        if (Log::isLoggable(prio))                                                          \
            subMessage(prio, sub, text, &failure, std::nullopt);                            \
    }                                                                                       \
    void letter(std::string_view sub, std::string_view text, Log::Bytes bytes) const {      \
        if (Log::isLoggable(prio))                                                          \
            subMessage(prio, sub, text, nullptr, bytes);                                    \
    }                                                                                       \
    void letter(std::string_view text, const std::exception& failure) const {               \
        Log::processMessage(prio, &gtag, text, &failure, std::nullopt);                     \
    }                                                                                       \
    void letter(std::string_view text, Log::Bytes bytes) const {                            \
        Log::processMessage(prio, &gtag, text, nullptr, bytes);                             \
    }

    NV_LOG2_BIND_LETTER(d, Log::DEBUG)
    NV_LOG2_BIND_LETTER(e, Log::ERROR)
    NV_LOG2_BIND_LETTER(i, Log::INFO)
    NV_LOG2_BIND_LETTER(v, Log::VERBOSE)
    NV_LOG2_BIND_LETTER(w, Log::WARN)
    NV_LOG2_BIND_LETTER(wtf, Log::ASSERT)
#undef NV_LOG2_BIND_LETTER

private:
    void subMessage(int32_t priority, std::string_view sub, std::string_view text,
                    const std::exception* failure, std::optional<Log::Bytes> bytes) const;
};

// A tag name as a template argument (boundLog<"Socketeer">).
template <size_t N>
struct LogName {
    constexpr LogName(const char (&name)[N]) { std::copy_n(name, N, text); }
    char text[N];
};

// The binding of the named tag: built on first use and kept for the process's life, so threads
// still logging at exit never touch a destroyed object. Any thread may call it.
template <LogName Name>
const LogBind& boundLog() {
    static const qorvel::commons::qvProcessLifetime<const LogBind> log(std::string(Name.text));
    return *log;
}

}  // namespace norvane::log2
