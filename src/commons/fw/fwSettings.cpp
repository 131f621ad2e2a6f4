/*
 * Builds the shared fwSettings object on first use and fills it from a settings file, line by
 * line. Each line is split at its first equals sign, matched by name and stored in an atomic field
 * or, for texts, under gNamesLock, so request threads can read while loading goes on. An
 * application that wants its own file, or none, calls initByApp; otherwise DEFAULT_CONF_FILE is
 * read. Bad lines and failed loads are reported, and the object stays in use.
 */
#include "commons/fw/fwSettings.h"

#include "commons/ByRefFloat.h"
#include "commons/ByRefInt.h"
#include "commons/fw/fwException.h"
#include "commons/fw/fwPage.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelComn_Values.h"
#include "commons/qorvelSettings.h"
#include "commons/qvLifetime.h"

#include <algorithm>

namespace qorvel::fw {

namespace qc = commons::qorvelComn;

namespace {

// Kept apart from the fwSettings object so that the choices of initByApp and the wait icon outlive
// a replaced object. obj is atomic so getObj can read it without the lock; it is written only with
// the lock held.
struct ClassState {
    commons::qvMutex lock;
    std::atomic<std::shared_ptr<fwSettings>> obj;
    bool initByApp QV_GUARDED_BY(lock) = false;
    bool loadMainConfFile QV_GUARDED_BY(lock) = false;
    std::optional<std::string> confFileName QV_GUARDED_BY(lock);
    std::optional<std::string> pleaseWaitIcon QV_GUARDED_BY(lock);
};

ClassState& classState() {
    static commons::qvProcessLifetime<ClassState> s;
    return *s;
}

}  // namespace

std::optional<std::string> fwSettings::getInternalErrorPageName() const {
    commons::qvLockGuard guard(gNamesLock);
    return gInternalErrorPageName;
}

std::optional<std::string> fwSettings::getNotLoggedInPageName() const {
    commons::qvLockGuard guard(gNamesLock);
    return gNotLoggedInPageName;
}

std::vector<std::string> fwSettings::getWebServerHostNames() const {
    commons::qvLockGuard guard(gNamesLock);
    return gWebServerHostNames;
}

// With load false no file is read and the defaults stand.
void fwSettings::initByApp(bool load, std::optional<std::string> fileName) {
    ClassState& s = classState();
    commons::qvLockGuard guard(s.lock);
    s.initByApp = true;
    s.loadMainConfFile = load;
    s.confFileName = std::move(fileName);
    // Drops the current object so the next getObj builds one by the new choices. Code still
    // holding the old shared pointer keeps the old settings until it asks again.
    s.obj.store(nullptr);
}

std::shared_ptr<fwSettings> fwSettings::getObj() {
    ClassState& s = classState();
    if (auto current = s.obj.load())
        return current;
    commons::qvLockGuard guard(s.lock);
    // Another thread may have created the object between the first look and getting the lock;
    // without this second look its object would be replaced.
    if (auto current = s.obj.load())
        return current;
    auto created = std::make_shared<fwSettings>();
    // Published before the file is read: other threads see the defaults meanwhile.
    s.obj.store(created);
    if (s.initByApp) {
        if (s.loadMainConfFile) {
            std::string name = s.confFileName.value_or("");
            FnResult r = created->loadMainConfFile(name);
            // A failed load is not retried: the object is already published, so later calls return
            // it as it is.
            if (!r.gOk)
                qc::showInternalError("Error loading fwsettings from " + name + ":" +
                                      r.gErrorMessage.value_or("null"));
        }
    } else {
        FnResult r = created->selfInitialize();
        if (!r.gOk)
            qc::showInternalError("Error loading fwSettings:" + r.gErrorMessage.value_or("null"));
    }
    return created;
}

commons::FnResult fwSettings::selfInitialize() {
    return loadMainConfFile(DEFAULT_CONF_FILE);
}

commons::FnResult fwSettings::loadMainConfFile(const std::string& fileName) {
    return commons::qorvelSettings::readSettingsFile(
        fileName, "fwSettings", [this](std::string_view line) { analyseSettingLine(line); });
}

void fwSettings::analyseSettingLine(std::string_view line) {
    size_t eq = line.find('=');
    // Lines without an equals sign are skipped silently. Only the first one splits, so a value may
    // itself contain more of them.
    if (eq == std::string_view::npos)
        return;
    std::string name = qc::trim(line.substr(0, eq));
    for (char& c : name) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    }
    std::string value = qc::trim(line.substr(eq + 1));
    try {
        // A refused value throws and is caught here, so one bad line costs only its own setting
        // and the rest of the file still loads. A name that matches nothing is ignored without a
        // report.
        evaluateSettingNameValue(name, value);
    } catch (const std::exception&) {
        qc::showInternalError("Error reading settings line:" + qc::escapeForLog(line));
    }
}

void fwSettings::evaluateSettingNameValue(const std::string& name, const std::string& value) {
    struct WebServerField {
        std::string_view key;
        std::atomic<int32_t> fwSettings::*field;
    };
    // Each entry of the macro list becomes a row of the key's text and a pointer to the member
    // named g plus the key. A new entry is therefore parsed with no change here, provided that
    // member is a std::atomic<int32_t>.
    static constexpr WebServerField kWebServerFields[] = {
#define QV_FW_WEB_SERVER_SETTING_KEY(key, field, type, value, why) {#key, &fwSettings::g##key},
        QV_FW_WEB_SERVER_SETTINGS(QV_FW_WEB_SERVER_SETTING_KEY)
#undef QV_FW_WEB_SERVER_SETTING_KEY
    };
    for (const WebServerField& row : kWebServerFields) {
        if (qc::equalsIgnoreCase(name, row.key)) {
            int32_t v = SettingToInt(value);
            // Checked before the store, so a refused value leaves the field as it was. These
            // settings start at 1, whereas the wait time below also accepts 0.
            if (v < 1)
                throw fwException();
            (this->*row.field).store(v);
            return;
        }
    }
    if (qc::equalsIgnoreCase(name, "WebShowsWaitPageIfNotCompletedWithinMS")) {
        int32_t v = SettingToInt(value);
        // A negative wait has no meaning: refused like a malformed value.
        if (v < 0)
            throw fwException();
        gWebShowsWaitPageIfNotCompletedWithinMS.store(v);
    } else if (qc::equalsIgnoreCase(name, "InternalErrorPageName")) {
        {
            commons::qvLockGuard guard(gNamesLock);
            gInternalErrorPageName = value;
        }
        // Looked up after gNamesLock is released, so the registry is never called under it. For an
        // unregistered name this stores null, while the name stays as written in the file.
        gInternalErrorPageObj.store(getProcObject(value));
    } else if (qc::equalsIgnoreCase(name, "NotLoggedInPageName")) {
        {
            commons::qvLockGuard guard(gNamesLock);
            gNotLoggedInPageName = value;
        }
        gNotLoggedInPageObj.store(getProcObject(value));
    } else if (qc::equalsIgnoreCase(name, "WebServerHostNames")) {
        std::vector<std::string> names;
        // Splits at commas, dropping blank entries. For "a, ,b" (size 5) start goes 0, 2, 4 and
        // yields a, nothing, b; the last search finds no comma, is capped at 5, and start becomes
        // 6, ending the loop. An empty value makes one pass and leaves an empty list.
        for (size_t start = 0; start <= value.size();) {
            const size_t comma = std::min(value.find(',', start), value.size());
            std::string host = qc::trim(std::string_view(value).substr(start, comma - start));
            if (!host.empty())
                names.push_back(std::move(host));
            start = comma + 1;
        }
        // The list is built first and swapped in whole, so a reader sees the old hosts or the new
        // ones, never a mixture.
        commons::qvLockGuard guard(gNamesLock);
        gWebServerHostNames = std::move(names);
    }
}

// Throws on text that is not a number instead of giving a default, which lets the caller keep the
// earlier value.
int32_t fwSettings::SettingToInt(std::string_view text) {
    commons::ByRefInt v;
    if (!qc::tryStrToInt(std::string(text), v))
        throw fwException();
    return v.value;
}

float fwSettings::SettingToFloat(std::string_view text) {
    commons::ByRefFloat v;
    if (!qc::tryStrToFloat(std::string(text), v))
        throw fwException();
    return v.value;
}

// Never throws: whatever is not one of these four words, "1" and "on" included, counts as false.
bool fwSettings::SettingToBoolean(std::string_view text) {
    for (const char* word : {"true", "t", "yes", "y"}) {
        if (qc::equalsIgnoreCase(text, word))
            return true;
    }
    return false;
}

// The exception is thrown and caught inside, so an unknown page is reported with its name and
// gives null, without rejecting the settings line. The page belongs to the registry side; callers
// here just keep the plain pointer.
fwPage* fwSettings::getProcObject(const std::string& className) {
    try {
        fwPage* page = nullptr;
        if (!fwPageRegistry::find(className, page))
            throw fwException("fw Settings Error: Class " + className +
                              " not found:" + "no page class is registered under that name");
        return page;
    } catch (const fwException& e) {
        qc::ierr(e);
        return nullptr;
    }
}

// Passing no value clears the icon. It may be set before any fwSettings object exists, and
// initByApp does not reset it.
void fwEmbeddedSettings::setPleaseWaitIconPathAndName(std::optional<std::string> path) {
    ClassState& s = classState();
    commons::qvLockGuard guard(s.lock);
    s.pleaseWaitIcon = std::move(path);
}

std::optional<std::string> fwEmbeddedSettings::getPleaseWaitIconPathAndName() {
    ClassState& s = classState();
    commons::qvLockGuard guard(s.lock);
    return s.pleaseWaitIcon;
}

}  // namespace qorvel::fw
