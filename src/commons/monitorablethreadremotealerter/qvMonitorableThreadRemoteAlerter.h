// Stand-alone process monitor: every period it reads the thread status file that a watched
// process writes (qvMonitorableThreadsAlerter_File), mails an alert when a thread has ended
// with an error or has stopped sending heartbeats, escalates from the level-1 to the level-2
// recipients when alerts continue, and runs the restart command (through qvProcessExecutor,
// with a time-out shorter than the period), whose outcome it mails too.
//
// Threads: the monitor owns one thread (start), which does all checking, mailing and
// restarting in turn; the destructor stops and joins it. checkOnce may be called instead of
// start, from one thread. Waits and the current time go through the clock.
//
// The status file is read only when it is a regular file of at most kMaxStatusFileBytes,
// opened without blocking: a FIFO, a device or a bigger file is reported as a file that
// cannot be loaded, and the next cycle tries again. The settings file likewise, within
// kMaxSettingsFileBytes: anything else is reported as a file that cannot be read.
#pragma once

#include "commons/StringList.h"
#include "commons/csvhandler/qvCSVDataHolder.h"
#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace qorvel::monitorablethreadremotealerter {

class qvMonitorableThreadRemoteAlerter {
public:
    static constexpr int64_t kDefaultPeriodMs = 180'000;
    static constexpr int32_t kDefaultSmtpPort = 25;
    static constexpr const char* kSettingsPath = "/veskmonitor/settings.conf";
    // The settings file holds seven short keys.
    static constexpr size_t kMaxSettingsFileBytes = 1024 * 1024;
    // A row is about 100 bytes: room for some 40,000 threads, far beyond any real process.
    static constexpr size_t kMaxStatusFileBytes = 4 * 1024 * 1024;

    // Writes the information line "Trelliant Process Monitor starting...". Does not start.
    qvMonitorableThreadRemoteAlerter(std::string fileName, int64_t readEveryXMsL,
                                     std::string fromEMailAddr, commons::StringList level1,
                                     commons::StringList level2, std::string eMailServerName,
                                     std::string appName, std::optional<std::string> restartCommand,
                                     int32_t smtpPort = kDefaultSmtpPort,
                                     std::shared_ptr<commons::qvClock> clock = nullptr);
    ~qvMonitorableThreadRemoteAlerter();
    qvMonitorableThreadRemoteAlerter(const qvMonitorableThreadRemoteAlerter&) = delete;
    qvMonitorableThreadRemoteAlerter& operator=(const qvMonitorableThreadRemoteAlerter&) = delete;

    // Starts the monitoring thread (once).
    void start();
    // Ends the loop at its next pause (a running restart command is ended too) and joins.
    void stop();
    // Blocks until the thread has ended (only after stop, in practice never).
    void join();
    // The monitoring loop: pause, check, again, until stop.
    void run();
    // One check of the status file at the current level (steps after the pause).
    void checkOnce();
    [[nodiscard]] int32_t alertLevel() const { return gAlertLevel.load(); }

    // The program: no arguments reads the settings file, 5 or more give the file, the process
    // name, the SMTP host, the sender and the recipients; 1 to 4 report an internal error.
    // Returns the started monitor, or null when none was started. Environment variables
    // replace the defaults for tests: QORVEL_MONITOR_SETTINGS (settings path),
    // QORVEL_MONITOR_SMTP_PORT (25), QORVEL_MONITOR_PERIOD_MS (180000).
    [[nodiscard]] static std::unique_ptr<qvMonitorableThreadRemoteAlerter> main(
        const std::vector<std::string>& args);

    [[nodiscard]] static int32_t increaseAlertLevel(int32_t level);
    // The recipients of a settings value: split at commas, empty pieces dropped, not trimmed.
    [[nodiscard]] static commons::StringList splitRecipients(const std::string& value);

private:
    static bool isEndOfFilePresent_RemoveIfPresent(commons::StringList& lines, int32_t index);
    bool doesFileCauseAlert(const csvhandler::qvCSVDataHolder& data,
                            std::vector<std::string>& alerts);
    bool IsDisplayAlertRequired(const csvhandler::qvCSVDataRowHolder& row, int32_t code);
    std::string getAlertForThread(const csvhandler::qvCSVDataRowHolder& row, int32_t code);
    void DisplayAlertAndRestart(const std::string& text, int32_t level);
    void sendMail(const std::string& text, int32_t level);
    void RestartProcess(int32_t level);

    const std::string gFileName;
    const int64_t gReadEveryXMsL;
    const std::string gFromEMailAddr;
    const commons::StringList gToEMailAddr_Level1;
    const commons::StringList gToEMailAddr_Level2;
    const std::string gEMailServerName;
    const std::string gAppName;
    const std::optional<std::string> gRestartCommand;
    const int32_t gSmtpPort;
    const std::shared_ptr<commons::qvClock> gClock;

    std::atomic<int32_t> gAlertLevel{0};  // written by the checking thread only
    commons::qvMutex gLock;               // serialises the pause with its wake-up
    std::condition_variable gCv;
    std::stop_source gStop;
    std::thread gThread;
};

}  // namespace qorvel::monitorablethreadremotealerter
