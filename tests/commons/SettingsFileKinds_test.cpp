// The readers of settings files that a user or another program can put in place: whatever
// stands at the path, each reports it as a file it cannot read and carries on, without waiting
// for a writer or reading without end.
#include "commons/fw/fwSettings.h"
#include "commons/monitorablethreadremotealerter/qvMonitorableThreadRemoteAlerter.h"
#include "commons/qorvelSettings.h"
#include "commons/sqllib/qvSQLSettings.h"

#include "support/DiagnosticsCapture.h"
#include "support/Fifo.h"
#include "support/Settings.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;
using qorvel::commons::qorvelSettings;
using qorvel::fw::fwSettings;
using qorvel::monitorablethreadremotealerter::qvMonitorableThreadRemoteAlerter;
using qorvel::sqllib::qvSQLSettings;
using testing::HasSubstr;

namespace {

enum class Kind { Fifo, EndlessDevice, Directory, TooLarge };

const char* kindName(Kind k) {
    switch (k) {
        case Kind::Fifo:
            return "a FIFO";
        case Kind::EndlessDevice:
            return "a link to /dev/zero";
        case Kind::Directory:
            return "a directory";
        case Kind::TooLarge:
            return "a regular file beyond the limit";
    }
    return "";
}

void put(Kind k, const std::string& path) {
    switch (k) {
        case Kind::Fifo:
            norvane::testsupport::makeFifo(path);
            break;
        case Kind::EndlessDevice:
            fs::create_symlink("/dev/zero", path);
            break;
        case Kind::Directory:
            fs::create_directory(path);
            break;
        case Kind::TooLarge: {
            // Comment lines, more of them than any of the readers takes.
            const size_t limit = std::max(qorvelSettings::kMaxSettingsFileBytes,
                                          qvMonitorableThreadRemoteAlerter::kMaxSettingsFileBytes);
            std::ofstream f(path, std::ios::binary);
            const std::string line(1023, '#');
            for (size_t n = 0; n <= limit / 1024; ++n)
                f << line << '\n';
            break;
        }
    }
}

struct Reader {
    const char* name;
    std::function<void(const std::string& path)> read;
    // The report of a path that cannot be read as a settings file.
    std::function<std::string(const std::string& path, Kind kind)> report;
};

// The three readers of the library settings file report as they report a missing file.
std::string notFound(const char* prefix, const std::string& path) {
    return "INTERNALERROR:" + std::string(prefix) + path + ":Settings file " + path +
           " not found\n";
}

// What the three library readers report for a file that is too large.
std::string tooLarge(const char* prefix, const char* reader, const std::string& path) {
    return "INTERNALERROR:" + std::string(prefix) + path + ":Error in " + reader +
           ".initialize, with message:" + path + " (more than " +
           std::to_string(qorvelSettings::kMaxSettingsFileBytes) + " bytes)\n";
}

const Reader kReaders[] = {
    {"qorvelSettings",
     [](const std::string& path) {
         qorvelSettings::initByApp(true, path);
         (void)qorvelSettings::getObj();
     },
     [](const std::string& path, Kind k) {
         return k == Kind::TooLarge
                    ? tooLarge("Error loading settings from ", "qorvelSettings", path)
                    : notFound("Error loading settings from ", path);
     }},
    {"fwSettings",
     [](const std::string& path) {
         fwSettings::initByApp(true, path);
         (void)fwSettings::getObj();
     },
     [](const std::string& path, Kind k) {
         return k == Kind::TooLarge ? tooLarge("Error loading fwsettings from ", "fwSettings", path)
                                    : notFound("Error loading fwsettings from ", path);
     }},
    {"qvSQLSettings",
     [](const std::string& path) {
         qvSQLSettings::initByApp(true, path);
         (void)qvSQLSettings::getObj();
     },
     [](const std::string& path, Kind k) {
         return k == Kind::TooLarge
                    ? tooLarge("Error loading qvSQLSettings from ", "qvSQLSettings", path)
                    : notFound("Error loading qvSQLSettings from ", path);
     }},
    {"process monitor",
     [](const std::string& path) {
         ::setenv("QORVEL_MONITOR_SETTINGS", path.c_str(), 1);
         auto monitor = qvMonitorableThreadRemoteAlerter::main({});
         ::unsetenv("QORVEL_MONITOR_SETTINGS");
         EXPECT_EQ(monitor, nullptr);
     },
     [](const std::string& path, Kind k) {
         // A directory cannot be opened as a file; anything else is named for what it is.
         std::string what;
         switch (k) {
             case Kind::Directory:
                 what = "Did not find file with the specified path: ";
                 break;
             case Kind::Fifo:
             case Kind::EndlessDevice:
                 what = "Settings file is not a regular file (a FIFO, a device or a socket): ";
                 break;
             case Kind::TooLarge:
                 what = "Settings file is larger than " +
                        std::to_string(qvMonitorableThreadRemoteAlerter::kMaxSettingsFileBytes) +
                        " bytes: ";
                 break;
         }
         return "INTERNALERROR:" + what + path + "\n";
     }},
};

TEST(SettingsFileKinds, EveryReaderReportsWhatItCannotRead) {
    norvane::testsupport::freshSettings();
    norvane::testsupport::DiagnosticsCapture capture;
    for (const Reader& reader : kReaders) {
        for (Kind kind : {Kind::Fifo, Kind::EndlessDevice, Kind::Directory, Kind::TooLarge}) {
            SCOPED_TRACE(std::string(reader.name) + " on " + kindName(kind));
            const norvane::testsupport::TempDir dir;
            const std::string path = (dir.path() / "qorvel.conf").string();
            put(kind, path);
            capture.clear();
            // A reader that opens the FIFO blocking is let go by a writer, and then reads an
            // empty file: the report below tells the fault even then.
            EXPECT_TRUE(
                norvane::testsupport::returnsWithoutBlockingOn(path, [&] { reader.read(path); }));
            EXPECT_THAT(capture.text(), HasSubstr(reader.report(path, kind)));
        }
    }
    norvane::testsupport::freshSettings();
    qvSQLSettings::initByApp(false, std::nullopt);
    fwSettings::initByApp(false, std::nullopt);
}

}  // namespace
