#pragma once

#include "commons/qvThreadSafety.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commons/qvLifetime.h"
#include "log2/Log.h"

namespace norvane::log2 {

// Records whole frames as hex dumps into a file of its own and/or the client log; both are off
// at start, and with both off recording costs one test. Sign-up frames (they carry the e-mailed
// code and the sign-up cookies) are left out unless switched on with setLogSignupFrames.
class PacketLog {
public:
    static constexpr std::string_view gMonthDayTimeTightFormatForLogsStr = "yyyyMMMdd-HHmmss.SSS";

    static PacketLog& getObj();

    void logPacket(const LogTag& tag, std::optional<std::string_view> text,
                   std::optional<Log::Bytes> bytes);
    void setUseCRLF(bool useCRLF) { gUseCRLF.store(useCRLF, std::memory_order_relaxed); }
    // Keeps an already open file (the new path is ignored) and returns true.
    bool startLoggingToFile(const std::string& path);
    void startLoggingToLog();
    void stopLoggingToFile();
    void stopLoggingToLog();

    void setLogSignupFrames(bool on) { gLogSignupFrames.store(on, std::memory_order_relaxed); }
    // Packet types 10 to 17: sign-up requests, answers and confirmations.
    static bool isSignupFrame(Log::Bytes frame) noexcept;

    void hexdump(std::string& out, std::optional<Log::Bytes> bytes) const;

    PacketLog(const PacketLog&) = delete;
    PacketLog& operator=(const PacketLog&) = delete;

private:
    friend class qorvel::commons::qvProcessLifetime<PacketLog>;
    PacketLog() = default;
    std::string_view lineEnd() const {
        return gUseCRLF.load(std::memory_order_relaxed) ? "\r\n" : "\n";
    }

    qorvel::commons::qvMutex lock_;
    std::optional<std::string> gFile QV_GUARDED_BY(lock_);
    std::atomic<std::FILE*> gFileWriter{nullptr};
    std::atomic<bool> gLogToLog{false};
    std::atomic<bool> gUseCRLF{false};
    std::atomic<bool> gLogSignupFrames{false};
};

}  // namespace norvane::log2
