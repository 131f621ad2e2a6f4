/*
 * Builds one settings object for the whole process on demand from a file of name=value lines and
 * hands it out through an atomic shared pointer. Each line is split, its name matched to a known
 * key and its value stored; the three connection keys together also produce the default target.
 * Replacing the object moves a generation number on, which tells each thread's cached pointer to
 * fetch again. An application that wants another file must call initByApp before the first getObj,
 * or the default file is read first.
 */
#include "commons/sqllib/qvSQLSettings.h"
#include "commons/qvThreadSafety.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelSettings.h"
#include "commons/qvLifetime.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace qorvel::sqllib {

namespace qc = qorvel::commons::qorvelComn;
using commons::FnResult;

namespace {

struct ClassState {
    commons::qvMutex lock;  // the class-wide lock of qvSQLSettings
    // Null until the first getObj and again after initByApp; null is what makes getObj build.
    std::atomic<std::shared_ptr<qvSQLSettings>> obj;
    // While false, getObj reads DEFAULT_CONF_FILE and ignores the two fields below.
    bool initByApp QV_GUARDED_BY(lock) = false;
    bool loadMainConfFile QV_GUARDED_BY(lock) = false;
    std::optional<std::string> confFileName QV_GUARDED_BY(lock);
};

ClassState& classState() {
    return qorvel::commons::qvSingleton<ClassState>();
}

// Moves on at each initByApp, so that per-thread caches of the object know they are stale.
std::atomic<uint64_t> gGeneration{0};

struct ThreadCache {
    uint64_t generation = ~uint64_t{0};
    std::shared_ptr<qvSQLSettings> obj;
};
thread_local ThreadCache tlCache;

// Changes only a to z, whatever the C locale; the bytes of multi-byte UTF-8 characters pass
// through.
std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

void qvSQLSettings::initByApp(bool loadFile, std::optional<std::string> path) {
    ClassState& s = classState();
    commons::qvLockGuard g(s.lock);
    commons::qorvelSettings::initByApp(loadFile, path);
    s.initByApp = true;
    s.loadMainConfFile = loadFile;
    s.confFileName = std::move(path);
    // The object is dropped before the generation moves on. In the other order a thread could see
    // the new number, fetch the old object and keep it under that number.
    s.obj.store(nullptr, std::memory_order_release);
    gGeneration.fetch_add(1, std::memory_order_acq_rel);
}

const std::shared_ptr<qvSQLSettings>& qvSQLSettings::current() {
    ThreadCache& cache = tlCache;
    // Read before getObj: if initByApp runs in between, the entry carries the older number and is
    // simply fetched again at the next call.
    uint64_t generation = gGeneration.load(std::memory_order_acquire);
    if (cache.generation != generation || !cache.obj) {
        cache.obj = getObj();
        cache.generation = generation;
    }
    return cache.obj;
}

std::shared_ptr<qvSQLSettings> qvSQLSettings::getObj() {
    ClassState& s = classState();
    if (auto o = s.obj.load(std::memory_order_acquire))
        return o;
    commons::qvLockGuard g(s.lock);
    // Another thread may have built the object while this one waited for the lock.
    if (auto o = s.obj.load(std::memory_order_acquire))
        return o;
    // The constructor is private, so std::make_shared cannot reach it. The lock stays held during
    // the load, so nothing called from there may call getObj: it would still find null and ask for
    // the same lock.
    std::shared_ptr<qvSQLSettings> created(new qvSQLSettings());
    if (!s.initByApp) {
        FnResult r = created->selfInitialize();
        if (!r.gOk)
            qc::showInternalError("Error loading qvSQLSettings:" +
                                  r.gErrorMessage.value_or("null"));
    } else if (s.loadMainConfFile) {
        const std::string path = s.confFileName.value_or("null");
        // initByApp(true, nullopt) ends in a setup error here without a file being read. After
        // initByApp(false, ...) neither branch runs and the member defaults stand.
        FnResult r = s.confFileName
                         ? created->loadMainConfFile(*s.confFileName)
                         : FnResult(false, "Settings file null not found", FnResult::SETUPERROR);
        if (!r.gOk)
            qc::showInternalError("Error loading qvSQLSettings from " + path + ":" +
                                  r.gErrorMessage.value_or("null"));
    }
    s.obj.store(created, std::memory_order_release);
    return created;
}

FnResult qvSQLSettings::selfInitialize() {
    FnResult r = loadMainConfFile(DEFAULT_CONF_FILE);
    if (!r.gOk)
        return r;
    return FnResult(true, std::string());
}

void qvSQLSettings::setDatabaseTypeFromString(const std::optional<std::string>& text) {
    const qvDatabaseType* kind = qvDatabaseType::getDatabaseTypeFromString(text);
    if (!kind)
        return;
    gDatabaseType = kind;
    // Makes the order of lines irrelevant: a DatabaseType line after the connection keys still
    // reaches the target already built with the Oracle default.
    if (gConfigFileCreatedConnectionTarget)
        gConfigFileCreatedConnectionTarget->setDatabaseType(kind);
}

FnResult qvSQLSettings::loadMainConfFile(const std::string& path) {
    return commons::qorvelSettings::readSettingsFile(
        path, "qvSQLSettings", [this](std::string_view line) { analyseSettingLine(line); });
}

// Splits at the first '=', so a value may contain more of them: "DBConnectionString=a=b" gives the
// value "a=b". Lines without '=' are ignored.
void qvSQLSettings::analyseSettingLine(std::string_view line) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return;
    try {
        evaluateSettingNameValue(upperAscii(qc::trim(line.substr(0, eq))),
                                 qc::trim(line.substr(eq + 1)));
    } catch (...) {
        qc::showInternalError("Error reading settings line:" + std::string(line));
    }
}

void qvSQLSettings::evaluateSettingNameValue(const std::string& name, const std::string& value) {
    auto is = [&](const char* key) { return qc::equalsIgnoreCase(name, key); };
    if (is("DBCONNECTIONSTRING")) {
        gDBConnectionString = value;
        createDefaultConnectionObjectIfAllInfoAvailable();
    } else if (is("DBUSERNAME")) {
        gDBUsername = value;
        createDefaultConnectionObjectIfAllInfoAvailable();
    } else if (is("DBPASSWORD")) {
        gDBPassword = value;
        createDefaultConnectionObjectIfAllInfoAvailable();
    } else if (is("DBDRIVERCLASSNAME")) {
        if (!value.empty())
            gDriverClassName = value;
    } else if (is("DBConnectionsToHoldCreationInfo")) {
        gDBConnectionsToHoldCreationInfo = SettingToBoolean(value);
    } else if (is("DBConnectionsMaintainBacklinks")) {
        gDBConnectionsMaintainBacklinks = SettingToBoolean(value);
    } else if (is("OutputDBConnectionCreationStackTracesOnConnectionCreationError")) {
        gOutputDBConnectionCreationStackTracesOnConnectionCreationError = SettingToBoolean(value);
    } else if (is("PoolCheckOracleConnectionsBeforeUse")) {
        gPoolCheckOracleConnectionsBeforeUse = SettingToBoolean(value);
    } else if (is("DatabaseType")) {
        setDatabaseTypeFromString(value);
    }
}

// Tried after each of the three keys, so they may come in any order; an empty value counts as
// given. Once built, the target is not rebuilt by later lines.
void qvSQLSettings::createDefaultConnectionObjectIfAllInfoAvailable() {
    if (gDBConnectionString && gDBUsername && gDBPassword && !gConfigFileCreatedConnectionTarget) {
        gConfigFileCreatedConnectionTarget =
            qvSQLConnectionTarget::create(std::string(DEFAULT_TARGET_NAME), gDBConnectionString,
                                          gDBUsername, gDBPassword, gDatabaseType);
    }
}

// Any other text, such as "1", "on" or an empty one, is false rather than an error.
bool qvSQLSettings::SettingToBoolean(std::string_view text) {
    return qc::equalsIgnoreCase(text, "true") || qc::equalsIgnoreCase(text, "t") ||
           qc::equalsIgnoreCase(text, "yes") || qc::equalsIgnoreCase(text, "y");
}

int32_t qvSQLSettings::SettingToInt(std::string_view text) {
    std::string_view t = text;
    // std::from_chars takes no plus sign, so one is removed first: "+42" gives 42.
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    int32_t v = 0;
    const auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be used up: "12a", " 5" and "2147483648" (beyond int32_t) throw. The
    // last test rejects "+-5", which would pass as -5 once the plus is gone.
    if (t.empty() || res.ec != std::errc() || res.ptr != t.data() + t.size() ||
        (text.size() > t.size() && !t.empty() && t.front() == '-'))
        throw std::runtime_error("");
    return v;
}

float qvSQLSettings::SettingToFloat(std::string_view text) {
    const std::string t = qc::trim(text);
    if (t.empty())
        throw std::runtime_error("");
    char* end = nullptr;
    const float v = std::strtof(t.c_str(), &end);
    if (end != t.c_str() + t.size())
        throw std::runtime_error("");
    return v;
}

}  // namespace qorvel::sqllib
