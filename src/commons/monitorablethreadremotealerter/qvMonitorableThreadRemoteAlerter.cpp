/*
 * Watches a process through its status file and raises the alarm by mail. A thread of its own
 * waits one period, then checkOnce reads the file, picks out the rows of failed or silent threads
 * and, if there are some, sends the alert and runs the restart command where one is set. The alert
 * level lives between the checks: it climbs from 0 to 1 to 2 while bad files follow one another
 * and falls to 0 with a file that raises no alert. The stop request and the wait share one lock,
 * so stopping cuts the wait short. The static main builds the monitor from a settings file or from
 * arguments and starts it.
 */
#include "commons/monitorablethreadremotealerter/qvMonitorableThreadRemoteAlerter.h"
#include "commons/PropertiesCodec.h"

#include "commons/csvhandler/qvCSVHandler.h"
#include "commons/emailhandler/qvSmtpTransport.h"
#include "commons/processexecutor/qvProcessExecutor.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_ErrorKinds.h"
#include "commons/qorvelComn_Files.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelException.h"
#include "commons/qvBString_Charsets.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace qorvel::monitorablethreadremotealerter {

using commons::cusTrilian;
using commons::qvBString;
using commons::StringList;
namespace qorvelComn = commons::qorvelComn;
namespace mail = emailhandler;

namespace {

// Decimal text as Java's parseInt/parseLong read it: optional sign, digits, nothing else.
template <typename T>
T parseDecimal(const std::optional<std::string>& text) {
    // An absent text is parsed as an empty one and fails like it; only the error's message tells
    // the two apart.
    const std::string s = text.value_or("");
    const char* b = s.data();
    const char* e = b + s.size();
    // std::from_chars takes a minus sign but no plus, so a plus is stepped over here: "+5" gives
    // 5. A lone "+" and "+-5" keep theirs and are therefore refused.
    if (b != e && *b == '+' && e - b > 1 && b[1] != '-')
        ++b;
    T value{};
    const auto r = std::from_chars(b, e, value);
    // The end pointer must reach the end of the text, otherwise "12x" would pass as 12; a number
    // too large for T is refused through the error code.
    if (s.empty() || r.ec != std::errc() || r.ptr != e)
        throw qorvelComn::NumberFormatError(text ? "For input string: \"" + s + "\""
                                                 : std::string("null"));
    return value;
}

// last heartbeat + allowed silence without signed overflow (both come from outside).
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    // A sum overflows only when both numbers have the same sign, so the sign of b tells which
    // limit was passed. Heartbeat 1000 plus the largest int64_t gives the largest int64_t, a
    // moment the clock cannot exceed, so such a row never counts as hung.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

std::optional<std::string> envText(const char* name) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as not set.
    return v && *v ? std::optional<std::string>(v) : std::nullopt;
}

int64_t envNumber(const char* name, int64_t fallback, int64_t min, int64_t max) {
    const auto text = envText(name);
    if (!text)
        return fallback;
    try {
        const int64_t v = parseDecimal<int64_t>(text);
        // A number outside min to max leaves the try without returning, so it is reported below
        // and the fallback is used.
        if (v >= min && v <= max)
            return v;
    } catch (const std::exception&) {
    }
    qorvelComn::showInternalError(std::string("Ignoring invalid ") + name + "=" + *text);
    return fallback;
}

std::optional<std::string> property(const commons::PropertiesCodec::Entries& entries,
                                    const std::string& key) {
    // The key must match exactly; if it occurs twice, the first entry wins.
    for (const auto& [k, v] : entries)
        if (k == key)
            return v;
    return std::nullopt;
}

}  // namespace

qvMonitorableThreadRemoteAlerter::qvMonitorableThreadRemoteAlerter(
    std::string fileName, int64_t readEveryXMsL, std::string fromEMailAddr, StringList level1,
    StringList level2, std::string eMailServerName, std::string appName,
    std::optional<std::string> restartCommand, int32_t smtpPort,
    std::shared_ptr<commons::qvClock> clock)
    : gFileName(std::move(fileName)),
      gReadEveryXMsL(readEveryXMsL),
      gFromEMailAddr(std::move(fromEMailAddr)),
      gToEMailAddr_Level1(std::move(level1)),
      gToEMailAddr_Level2(std::move(level2)),
      gEMailServerName(std::move(eMailServerName)),
      gAppName(std::move(appName)),
      gRestartCommand(std::move(restartCommand)),
      gSmtpPort(smtpPort),
      gClock(clock ? std::move(clock) : commons::qvClock::system()) {
    qorvelComn::info("Trelliant Process Monitor starting...");
}

qvMonitorableThreadRemoteAlerter::~qvMonitorableThreadRemoteAlerter() {
    // The thread works on this object's members, so it must have ended before they are destroyed.
    stop();
}

void qvMonitorableThreadRemoteAlerter::start() {
    // A second call while the thread is still held does nothing. The stop request is not reset, so
    // a thread started after stop would leave its loop at once.
    if (!gThread.joinable())
        gThread = std::thread([this] { run(); });
}

void qvMonitorableThreadRemoteAlerter::stop() {
    {
        // Requested under the lock that run holds while it tests for a stop; otherwise the request
        // could fall between that test and the sleep, and join would wait out the rest of the
        // period.
        commons::qvLockGuard guard(gLock);
        gStop.request_stop();
    }
    gCv.notify_all();
    join();
}

void qvMonitorableThreadRemoteAlerter::join() {
    // A thread cannot join itself, so a call from the monitor's own thread returns without
    // waiting.
    if (gThread.joinable() && gThread.get_id() != std::this_thread::get_id())
        gThread.join();
}

void qvMonitorableThreadRemoteAlerter::run() {
    const std::stop_token token = gStop.get_token();
    while (!token.stop_requested()) {
        {
            commons::qvUniqueLock lock(gLock);
            // The wait comes first, so the first check happens one full period after the start.
            // The lock is let go before checkOnce, whose mail and restart command may take long,
            // so that stop can still get in.
            if (gClock->waitFor(gCv, lock.native(), gReadEveryXMsL,
                                [&] { return token.stop_requested(); }))
                break;
        }
        checkOnce();
    }
}

int32_t qvMonitorableThreadRemoteAlerter::increaseAlertLevel(int32_t level) {
    // Level 2 is the top: 0 gives 1, 1 gives 2, and 2 stays 2.
    return level == 0 ? 1 : level == 1 ? 2 : level;
}

StringList qvMonitorableThreadRemoteAlerter::splitRecipients(const std::string& value) {
    StringList out;
    size_t start = 0;
    // Empty pieces are dropped but spaces are kept. For "a,,b" start goes 0, 2, 3 and then 5, past
    // the size of 4, and the result is "a" and "b"; an empty text gives an empty list.
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos)
            comma = value.size();
        if (comma > start)
            out.add(value.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

bool qvMonitorableThreadRemoteAlerter::isEndOfFilePresent_RemoveIfPresent(StringList& lines,
                                                                          int32_t index) {
    // Searching backwards from position 0 can match only there, so this tests whether the line
    // begins with three asterisks.
    if (lines.item(index).rfind("***", 0) == 0) {
        lines.remove(index);
        return true;
    }
    return false;
}

void qvMonitorableThreadRemoteAlerter::checkOnce() {
    try {
        std::vector<std::string> alerts;
        qorvelComn::info("Reading monitor input file " + gFileName + "...");
        StringList lines;
        try {
            const std::string charset = commons::charsets::defaultCharset();
            qorvelComn::readLinesOfRegularFile(
                gFileName, kMaxStatusFileBytes, [&](std::string_view raw) {
                    lines.add(commons::charsets::decode(
                        reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), charset));
                });
        } catch (const commons::FileIOError& e) {
            // An unreadable file is itself worth an alert, but it goes out at the current level
            // and leaves that level unchanged; only bad rows raise it.
            qorvelComn::showInternalError("Monitor file " + gFileName +
                                          " could not be loaded:" + e.what());
            DisplayAlertAndRestart(
                "The server is not accessible by the monitor. Please try again later.",
                gAlertLevel.load());
            return;
        }
        // Neither an empty file nor one without a footer says anything about the threads, so both
        // leave the alert level as it was.
        if (lines.count() == 0) {
            qorvelComn::showInternalError("Monitor file is empty; ignoring.");
            return;
        }
        const int32_t last = lines.count() - 1;
        // The footer may be the last line or the one before it; the second place is looked at only
        // if the first fails. A file cut short before its footer is thus not judged. The footer is
        // removed so that it is not parsed as a thread row.
        if (!isEndOfFilePresent_RemoveIfPresent(lines, last) &&
            !isEndOfFilePresent_RemoveIfPresent(lines, last - 1)) {
            qorvelComn::showInternalError("Monitor file does not have a footer. Ignoring.");
            return;
        }
        const std::string rows = lines.asStringWithSeparator("\r\n");
        // No thread rows (a process without threads): the parser would still give one empty
        // row, which is no thread.
        const auto data = qorvelComn::trim(rows).empty()
                              ? std::make_unique<csvhandler::qvCSVDataHolder>()
                              : csvhandler::qvCSVHandler::ParseCSV(rows);
        if (doesFileCauseAlert(*data, alerts)) {
            // Raised before the mail is sent: the first bad file alerts at level 1, the second in
            // a row at level 2, and later ones stay at 2 with a new mail at each check.
            const int32_t level = increaseAlertLevel(gAlertLevel.load());
            gAlertLevel.store(level);
            std::string text;
            for (size_t i = 0; i < alerts.size(); ++i)
                text += (i ? "\r\n" : "") + alerts[i];
            DisplayAlertAndRestart(text, level);
        } else {
            gAlertLevel.store(0);
        }
    } catch (const std::exception& e) {
        // This runs directly under the thread body, where an escaping exception would end the
        // whole process; it is reported instead and the next period tries again.
        qorvelComn::ierr("Exception while monitoring file. Ignoring", e);
    } catch (...) {
        qorvelComn::ierr("Exception while monitoring file. Ignoring", std::current_exception());
    }
}

bool qvMonitorableThreadRemoteAlerter::doesFileCauseAlert(const csvhandler::qvCSVDataHolder& data,
                                                          std::vector<std::string>& alerts) {
    bool any = false;
    for (int32_t r = 0; r < data.noOfRows(); ++r) {
        const std::string cell = data.getCellSafe(r, 1);
        int32_t code;
        try {
            // The second cell holds the state code. A row where it is not a number is reported and
            // skipped, and the remaining rows are still judged.
            code = parseDecimal<int32_t>(cell);
        } catch (const qorvelComn::NumberFormatError& e) {
            qorvelComn::ierr("Invalid value " + cell + " for status in row " + std::to_string(r),
                             e);
            continue;
        }
        // Of the codes in qvMonitorableThreadStatus only running (2) and ended with an error (4)
        // can need an alert; not started (1) and ended cleanly (3) are passed over.
        if (code != 2 && code != 4)
            continue;
        const auto row = data.getRow(r);
        if (row && IsDisplayAlertRequired(*row, code)) {
            alerts.push_back(getAlertForThread(*row, code));
            any = true;
        }
    }
    qorvelComn::info("Finished processing file");
    return any;
}

bool qvMonitorableThreadRemoteAlerter::IsDisplayAlertRequired(
    const csvhandler::qvCSVDataRowHolder& row, int32_t code) {
    // A failed thread needs no look at its heartbeat.
    if (code == 4)
        return true;
    if (code != 2) {
        qorvelComn::showInternalError("Invalid value " + std::to_string(code) + " for status");
        return false;
    }
    int64_t heartbeat, silence;
    try {
        // A row shorter than four cells gives empty texts here: not numbers.
        heartbeat = parseDecimal<int64_t>(row.getRowValidCell(2));
        silence = parseDecimal<int64_t>(row.getRowValidCell(3));
    } catch (const qorvelComn::NumberFormatError& e) {
        qorvelComn::ierr("Invalid values in monitor file", e);
        return false;
    }
    // The limit itself is still in time: with heartbeat 50000 and silence 10000, a clock at 60000
    // gives no alert and one at 60001 does. The heartbeat is the watched process's wall time, so a
    // difference between the two clocks shifts this limit.
    return gClock->currentTimeMillis() > saturatingAdd(heartbeat, silence);
}

std::string qvMonitorableThreadRemoteAlerter::getAlertForThread(
    const csvhandler::qvCSVDataRowHolder& row, int32_t code) {
    const std::string name = row.getRowValidCell(0);
    // The caller lets only codes 2 and 4 through, so whatever is not 4 here is a running thread
    // that stayed silent too long.
    const std::string text = code == 4 ? "Thread " + name + " was terminated with error(s)."
                                       : "Thread " + name + " has hung.";
    qorvelComn::printToOut(text);
    return text;
}

void qvMonitorableThreadRemoteAlerter::DisplayAlertAndRestart(const std::string& text,
                                                              int32_t level) {
    // Mail first, so that the alert does not have to wait for a slow restart command.
    sendMail(text, level);
    RestartProcess(level);
}

void qvMonitorableThreadRemoteAlerter::sendMail(const std::string& text, int32_t level) {
    // The level 1 list is the default; only level 2 switches to the other one, and a level outside
    // 1 and 2 is reported but still mailed.
    const StringList* to = &gToEMailAddr_Level1;
    if (level == 2)
        to = &gToEMailAddr_Level2;
    else if (level != 1)
        qorvelComn::showInternalError("Invalid alert level " + std::to_string(level));
    // Only mail exceptions end here. Another kind travels up to checkOnce, and the steps that
    // would have followed this mail are then skipped.
    try {
        mail::qvMailMessage message;
        message.setFrom(mail::qvMailAddress::parse(gFromEMailAddr));
        std::vector<mail::qvMailAddress> recipients;
        for (int32_t i = 0; i < to->count(); ++i)
            recipients.push_back(mail::qvMailAddress::parse(to->item(i)));
        message.setTo(std::move(recipients));
        message.setSubject(gAppName + " - Monitor Alert (Level " + std::to_string(level) + ")");
        message.setSentDate(gClock->currentTimeMillis());
        message.setText(
            "This is an automated message from the Trelliant Process Monitor.\nThe process being "
            "monitored (" +
            gAppName +
            ") seems to have encountered issues, and may need to be investigated.\n\n"
            "Additional information to diagnose the issue is below:\n\n" +
            text + "\n");
        mail::qvSmtpSettings settings;
        settings.host = gEMailServerName;
        settings.port = gSmtpPort;
        mail::qvSmtpTransport::send(settings, message);
    } catch (const mail::qvMailException& e) {
        // A mail failure must not stop the monitoring: reported, then the loop goes on.
        std::fprintf(stderr, "qvMailException: %s\n%s\n", e.what(),
                     qorvelComn::getStackTraceAsString(e).c_str());
        std::fflush(stderr);
    }
}

void qvMonitorableThreadRemoteAlerter::RestartProcess(int32_t level) {
    // No command is the normal case when the monitor was set up from arguments or the settings
    // have no RESTART_COMMAND key; no second mail is sent then.
    if (!gRestartCommand)
        return;
    std::string report = "The process has been restarted. Following are the details:";
    qorvelComn::printToOut("goin to execute process: " + *gRestartCommand);
    processexecutor::qvProcessExecutor executor;
    // Why a time-out below the period: a restart command that never ends must not stop the
    // monitor's only thread.
    const int64_t timeout = gReadEveryXMsL / 2 > 0 ? gReadEveryXMsL / 2 : 1;
    // The time-out is half the period: 60000 ms gives 30000, and a period of 1 halves to 0 and is
    // lifted to 1.
    const cusTrilian& result = executor.executeCommand(gRestartCommand, timeout, gStop.get_token());
    const std::string out = qvBString::asStringSafe(executor.getReturnedOutput());
    const std::string err = qvBString::asStringSafe(executor.getReturnedError());
    // The outcome has three values: true reports both output and error text, false the error text
    // alone, and anything else the executor's own account of why the run failed.
    if (result == cusTrilian::trTrue) {
        qorvelComn::printToOut("OUT:\n" + out);
        qorvelComn::printToOut("ERR:\n" + err);
        report += "\n OUT:\n" + out + "\n ERR:\n" + err;
    } else if (result == cusTrilian::trFalse) {
        qorvelComn::printToOut("ERR:\n" + err);
        report += "\n ERR:\n" + err;
    } else {
        const std::string runError = executor.getRunError().value_or("null");
        qorvelComn::printToOut("IER:\n" + runError);
        report += "\n IER:\n" + runError;
    }
    // Uses the level of the alert before it, so the same recipients get both mails.
    sendMail(report, level);
}

std::unique_ptr<qvMonitorableThreadRemoteAlerter> qvMonitorableThreadRemoteAlerter::main(
    const std::vector<std::string>& args) {
    // Period and port come from the environment in both ways of starting. The bounds keep the
    // period at 1 ms or more and make the narrowing of the port to 32 bits lossless.
    const int64_t period = envNumber("QORVEL_MONITOR_PERIOD_MS", kDefaultPeriodMs, 1,
                                     std::numeric_limits<int32_t>::max());
    const int32_t port =
        static_cast<int32_t>(envNumber("QORVEL_MONITOR_SMTP_PORT", kDefaultSmtpPort, 1, 65535));
    std::unique_ptr<qvMonitorableThreadRemoteAlerter> monitor;
    if (args.empty()) {
        const std::string path = envText("QORVEL_MONITOR_SETTINGS").value_or(kSettingsPath);
        commons::PropertiesCodec::Entries settings;
        try {
            // A FIFO, a device or an oversized file is refused unread, and said so.
            settings = commons::PropertiesCodec::loadRegularFile(path, kMaxSettingsFileBytes);
        } catch (const commons::FileNotFoundError&) {
            qorvelComn::ierr("Did not find file with the specified path: " + path);
            return nullptr;
        } catch (const commons::NotARegularFileError&) {
            qorvelComn::ierr(
                "Settings file is not a regular file (a FIFO, a device or a "
                "socket): " +
                path);
            return nullptr;
        } catch (const commons::FileTooLargeError&) {
            qorvelComn::ierr("Settings file is larger than " +
                             std::to_string(kMaxSettingsFileBytes) + " bytes: " + path);
            return nullptr;
        } catch (const std::exception&) {
            qorvelComn::ierr("File with specified path does not exist: " + path);
            return nullptr;
        }
        // Keys without a value give empty texts: the checks then report what is missing.
        monitor = std::make_unique<qvMonitorableThreadRemoteAlerter>(
            property(settings, "MONITORFILE").value_or(""), period,
            property(settings, "FROMEMAILADDR").value_or(""),
            splitRecipients(property(settings, "TOEMAILADDR_LEVEL1").value_or("")),
            splitRecipients(property(settings, "TOEMAILADDR_LEVEL2").value_or("")),
            property(settings, "SMTPSERVERNAME").value_or(""), "ZER Odovor",
            property(settings, "RESTART_COMMAND"), port);
    } else if (args.size() < 5) {
        qorvelComn::showInternalError("Please provide sufficient parameters");
        return nullptr;
    } else {
        StringList recipients;
        // The arguments are the status file, the application name, the mail server, the sender and
        // then one or more recipients, hence the minimum of five. The same recipients serve both
        // levels.
        for (size_t i = 4; i < args.size(); ++i)
            recipients.add(args[i]);
        monitor = std::make_unique<qvMonitorableThreadRemoteAlerter>(
            args[0], period, args[3], recipients, recipients, args[2], args[1], std::nullopt, port);
    }
    // The caller must keep the returned object, because destroying it stops the monitoring. A null
    // result means that nothing was started.
    monitor->start();
    return monitor;
}

}  // namespace qorvel::monitorablethreadremotealerter
