// The web framework's settings, read from the library's settings file of "name=value" lines
// (default "/qorvel/qorvel.conf", or the file the application names with initByApp): the wait
// before the wait page, the pages for internal errors and for visitors not logged in, and the
// web server's settings (fwWebServerSettings.h). Keys this reader does not know are ignored.
//
// getObj builds the instance on first use under the class lock and publishes it before its
// file is read. Fields are atomics or lock-guarded, so any thread may read them at any time.
#pragma once

#include "commons/FnResult.h"
#include "commons/fw/fwWebServerSettings.h"
#include "commons/qvThreadSafety.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::fw {

class fwPage;
namespace httpcontainer {
struct fwHttpServerOptions;
}

class fwSettings {
public:
    static constexpr const char* DEFAULT_CONF_FILE = "/qorvel/qorvel.conf";
    // Per-user limit of the view data holder; no settings key.
    static constexpr int32_t gMaxServletDataEntriesInMemoryPerUser = 10;

    // "WebShowsWaitPageIfNotCompletedWithinMS"; 0 waits without limit; negative refused.
    std::atomic<int32_t> gWebShowsWaitPageIfNotCompletedWithinMS{3000};
    std::atomic<fwPage*> gInternalErrorPageObj{nullptr};
    std::atomic<fwPage*> gNotLoggedInPageObj{nullptr};
    std::atomic<bool> gAllowSiteToBeFramed{false};
    // The web server's settings: g<key> for each row of fwWebServerSettings.h, which gives
    // their defaults and meaning.
#define QV_FW_WEB_SERVER_SETTING_FIELD(key, field, type, value, why) \
    std::atomic<int32_t> g##key{value};
    QV_FW_WEB_SERVER_SETTINGS(QV_FW_WEB_SERVER_SETTING_FIELD)
#undef QV_FW_WEB_SERVER_SETTING_FIELD

    [[nodiscard]] std::optional<std::string> getInternalErrorPageName() const;
    // "WebServerHostNames": the host names the server answers to, separated by commas, each
    // "name" (any port) or "name:port"; empty (the default) answers any Host.
    [[nodiscard]] std::vector<std::string> getWebServerHostNames() const;
    [[nodiscard]] std::optional<std::string> getNotLoggedInPageName() const;
    // The server's options as these settings give them: every row of fwWebServerSettings.h and
    // the host names; the rest (address, port, clock, ...) at their defaults. A template only so
    // that this header need not include the HTTP container's, a library above this one: call it
    // where commons/fw/httpcontainer/fwHttpServer.h is included.
    template <class Options = httpcontainer::fwHttpServerOptions>
    [[nodiscard]] Options serverOptions() const {
        Options options;
#define QV_FW_WEB_SERVER_SETTING_COPY(key, field, type, value, why) \
    options.field = static_cast<decltype(options.field)>(g##key.load());
        QV_FW_WEB_SERVER_SETTINGS(QV_FW_WEB_SERVER_SETTING_COPY)
#undef QV_FW_WEB_SERVER_SETTING_COPY
        options.hostNames = getWebServerHostNames();
        return options;
    }

    // Under the class lock: the next getObj builds anew, reading fileName when load is set.
    static void initByApp(bool load, std::optional<std::string> fileName);
    // Never null.
    [[nodiscard]] static std::shared_ptr<fwSettings> getObj();
    // Reads the default file into this instance.
    virtual commons::FnResult selfInitialize();
    // The registered page's shared instance; failures raised as fwException are reported
    // through ierr and give null.
    [[nodiscard]] static fwPage* getProcObject(const std::string& className);

    virtual ~fwSettings() = default;
    fwSettings() = default;
    fwSettings(const fwSettings&) = delete;
    fwSettings& operator=(const fwSettings&) = delete;

private:
    using FnResult = commons::FnResult;

    FnResult loadMainConfFile(const std::string& fileName);
    void evaluateSettingNameValue(const std::string& name, const std::string& value);
    void analyseSettingLine(std::string_view line);
    static int32_t SettingToInt(std::string_view text);
    static float SettingToFloat(std::string_view text);
    static bool SettingToBoolean(std::string_view text);

    mutable commons::qvMutex gNamesLock;
    std::optional<std::string> gInternalErrorPageName QV_GUARDED_BY(gNamesLock);
    std::optional<std::string> gNotLoggedInPageName QV_GUARDED_BY(gNamesLock);
    std::vector<std::string> gWebServerHostNames QV_GUARDED_BY(gNamesLock);
};

// Set by the hosting application only.
class fwEmbeddedSettings {
public:
    // Path of the wait page's icon; none shows no image.
    static void setPleaseWaitIconPathAndName(std::optional<std::string> path);
    [[nodiscard]] static std::optional<std::string> getPleaseWaitIconPathAndName();
};

}  // namespace qorvel::fw
