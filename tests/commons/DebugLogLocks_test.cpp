// Starting the debug log file while the settings are being loaded on another thread.
#include "commons/qorvelComn_DebugLog.h"

#include "commons/qorvelSettings.h"
#include "support/DiagnosticsCapture.h"
#include "support/FileClosedWatch.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qc = qorvel::commons::qorvelComn;
using qorvel::commons::qorvelSettings;
using ::testing::HasSubstr;

namespace {

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
        ++n;
    return n;
}

}  // namespace

// The set-up of the new file reports its failures. While the first report is written, another
// thread starts loading the settings and reports a bad line, which needs the diagnostics lock;
// the next set-up report needs the settings lock that the loader holds. The set-up must not
// keep the diagnostics lock between its reports, or each thread waits for the other.
TEST(DebugLogLocks, SetUpReportsDuringASettingsReloadDoNotDeadlock) {
    qorvelSettings::initByApp(false, std::nullopt);
    norvane::testsupport::DiagnosticsCapture
        capture;  // fixed stamp and zone; its writer is replaced below
    norvane::testsupport::TempDir dir;
    const std::string file = dir.file("settings.conf", "NodeID=x\n");
    // The loader has read the file once it closes it: it then holds the settings lock and is
    // about to report the bad line.
    norvane::testsupport::FileClosedWatch read(file);
    const std::string missing = (dir.path() / "nope").string();

    std::mutex lock;
    std::string text;
    bool reloadStarted = false;
    std::thread loader;
    qc::setOutputWriter([&](std::string_view line) {
        bool startReload = false;
        {
            std::lock_guard<std::mutex> g(lock);
            text.append(line);
            if (!reloadStarted && line.find("Error opening logging file") != std::string_view::npos)
                reloadStarted = startReload = true;
        }
        if (!startReload)
            return;
        loader = std::thread([&file] {
            qorvelSettings::initByApp(true, file);
            qorvelSettings::getObj();  // loads under the settings lock
        });
        read.waitForClose();
    });

    qc::logDebugMessagesToDaywiseLogFile(missing, "dbg", "log");
    if (loader.joinable())
        loader.join();
    EXPECT_TRUE(qc::stopLoggingDebugMessagesToLogFile());
    qc::setOutputWriter(nullptr);
    qorvelSettings::initByApp(false, std::nullopt);

    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(countOf(text, "] INTERNALERROR:Error opening logging file " + missing), 10u) << text;
    EXPECT_THAT(text, HasSubstr("INTERNALERROR:Error reading settings line:NodeID=x\n"));
}
