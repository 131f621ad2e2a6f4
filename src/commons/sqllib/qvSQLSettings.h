// The process-wide settings of the SQL layer: connection details of the
// default target, owner-tracking switches and the pool's timing constants.
//
// getObj builds the object on first use under the class lock, fills it (the
// default file, the file named by initByApp, or nothing) and publishes it only
// then; afterwards it is one atomic load. initByApp drops it (and the library
// settings object) so that the next getObj builds a fresh one.
#pragma once

#include "commons/FnResult.h"
#include "commons/sqllib/qvDatabaseType.h"
#include "commons/sqllib/qvSQLConnectionTarget.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qorvel::sqllib {

class qvSQLSettings {
public:
    static constexpr const char* DEFAULT_CONF_FILE = "/qorvel/qorvel.conf";
    static constexpr const char* DEFAULT_TARGET_NAME = "Sql DB Connection";

    static void initByApp(bool loadFile, std::optional<std::string> path);
    static std::shared_ptr<qvSQLSettings> getObj();
    // The current object through a per-thread cache (no atomic shared pointer load), for hot
    // paths. The reference is this thread's cache entry: copy it to hold the object across
    // calls that may read the settings again.
    static const std::shared_ptr<qvSQLSettings>& current();

    virtual ~qvSQLSettings() = default;
    qvSQLSettings(const qvSQLSettings&) = delete;
    qvSQLSettings& operator=(const qvSQLSettings&) = delete;

    // Reads "/qorvel/qorvel.conf"; ok with an empty message, else the load's error.
    virtual commons::FnResult selfInitialize();
    // Records the kind the text names (ignoring case); other texts change nothing.
    // The target built from the file takes the recorded kind too.
    virtual void setDatabaseTypeFromString(const std::optional<std::string>& text);

    // Values read from the file (no setters: only the file sets them).
    const std::optional<std::string>& getDBConnectionString() const { return gDBConnectionString; }
    const std::optional<std::string>& getDBUsername() const { return gDBUsername; }
    bool isDBPasswordGiven() const { return gDBPassword.has_value(); }
    const qvDatabaseType* getDatabaseType() const { return gDatabaseType; }
    // The target "Sql DB Connection" built from the three connection keys, if any.
    std::shared_ptr<qvSQLConnectionTarget> getConfigFileCreatedConnectionTarget() const {
        return gConfigFileCreatedConnectionTarget;
    }

    bool gDBConnectionsToHoldCreationInfo = true;
    bool gDBConnectionsMaintainBacklinks = true;
    bool gOutputDBConnectionCreationStackTracesOnConnectionCreationError = true;
    int64_t gDumpDBConnectionDistinctInfoEveryMS = 3600000;
    int32_t gDBConnectionGetRetryWaitTimeMS = 5000;
    bool gPoolCheckOracleConnectionsBeforeUse = false;
    int64_t gPoolCheckOracleConnectionsIfIdleForMS = 180000;
    bool gDebugDisplayAllSqls = false;
    std::string gDriverClassName = "oracle.jdbc.driver.OracleDriver";
    double gMaxPercentageOfDBConnectionsToBeIdle = 0.3;
    int32_t gDurationDuringWhichConnectionsShouldRemainIdleForCleanupMS = 900000;
    int32_t gTakeDBConnectionCleanupStatsEveryMS = 10000;
    int64_t gDumpDBConnectionOwnersWhoDontReturnEveryMS = 600000;

    // Value converters of the settings file.
    static bool SettingToBoolean(std::string_view text);
    static int32_t SettingToInt(std::string_view text);
    static float SettingToFloat(std::string_view text);

private:
    qvSQLSettings() = default;

    commons::FnResult loadMainConfFile(const std::string& path);
    void analyseSettingLine(std::string_view line);
    void evaluateSettingNameValue(const std::string& name, const std::string& value);
    void createDefaultConnectionObjectIfAllInfoAvailable();

    std::optional<std::string> gDBConnectionString;
    std::optional<std::string> gDBUsername;
    std::optional<std::string> gDBPassword;
    std::shared_ptr<qvSQLConnectionTarget> gConfigFileCreatedConnectionTarget;
    const qvDatabaseType* gDatabaseType = &qvDatabaseType::Oracle;
};

}  // namespace qorvel::sqllib
