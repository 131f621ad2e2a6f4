// The library's process-wide settings: the switches of its diagnostic output, a node number,
// the default display time zone of web users and the interval of a forced memory collection.
//
// getObj creates the instance on first use (under a class lock) and publishes it before its
// file is read; once it exists, getObj costs one atomic read and no lock. initByApp drops the
// instance and decides what the next getObj reads; a program that never calls it reads
// "/qorvel/qorvel.conf". A dropped instance stays valid for whoever still holds it.
#pragma once

#include "commons/FnResult.h"

#include <unicode/timezone.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qorvel::commons {

class qorvelSettings {
public:
    static constexpr const char* DEFAULT_CONF_FILE = "/qorvel/qorvel.conf";
    // A settings file holds a few dozen short lines: anything past this is no settings file.
    static constexpr size_t kMaxSettingsFileBytes = 1024 * 1024;

    // Library debug lines are printed on standard output.
    std::atomic<bool> gShowDebugMessages{false};
    // Library internal-error lines are printed on standard output.
    std::atomic<bool> gShowInternalErrors{true};
    // Node number of this process (key "NodeID").
    std::atomic<int32_t> gNodeID{0};
    // Default display zone of web users: "GMT+0300", fixed UTC+03:00. Never changed.
    std::shared_ptr<const icu::TimeZone> gDefaultUserDisplayTimeZone;
    // Interval of forced memory collection in ms; 0 or less means none.
    std::atomic<int32_t> gForceGCEveryMS{0};

    // The current instance, never null. The reference is this thread's own handle on the
    // current instance (no reference count is touched): copy it to keep an instance past a
    // later initByApp or to hand it to another thread.
    static const std::shared_ptr<qorvelSettings>& getObj();
    // The current instance by reference, without touching its reference count. The reference
    // stays valid until this thread calls getObj or current again; keep getObj's result instead
    // to hold an instance longer.
    static qorvelSettings& current();
    // Drops the current instance; the next getObj reads path when load is true, else nothing.
    // load true with no path makes the next getObj fail with std::invalid_argument after it
    // has published its instance.
    static void initByApp(bool load, std::optional<std::string> path);

    // Reads the default file; returns its failure, or an ok result with an empty message.
    virtual FnResult selfInitialize();

    // Reads a settings file for the reader named readerName: every line (ending at LF, CR or
    // CR LF), trimmed of the characters at or below U+0020, that is then neither empty nor
    // begins with "#" goes to onLine. Only a regular file of at most kMaxSettingsFileBytes is
    // read, opened without blocking. A path that cannot be opened or names no regular file (a
    // missing file, a directory, a FIFO, a device) gives a SETUPERROR "Settings file " + path +
    // " not found"; any other failure, a file past the limit included, an INTERNALERROR
    // "Error in " + readerName + ".initialize, with message:" + its message.
    static FnResult readSettingsFile(const std::string& path, std::string_view readerName,
                                     const std::function<void(std::string_view)>& onLine);
    virtual ~qorvelSettings() = default;

    qorvelSettings(const qorvelSettings&) = delete;
    qorvelSettings& operator=(const qorvelSettings&) = delete;

private:
    qorvelSettings();
    static void createCurrent();

    FnResult loadMainConfFile(const std::string& path);
    void analyseSettingLine(std::string_view line);
    void evaluateSettingNameValue(const std::string& name, const std::string& value);
    static int32_t SettingToInt(std::string_view text);
    static float SettingToFloat(std::string_view text);
    static bool SettingToBoolean(std::string_view text);
};

}  // namespace qorvel::commons
