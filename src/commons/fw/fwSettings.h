// The web framework's settings, read from the library's settings file of "name=value" lines
// (default "/qorvel/qorvel.conf", or the file the application names with initByApp): the wait
// before the wait page, the pages for internal errors and for visitors not logged in, and the
// limits of the HTTP container. Keys this reader does not know are ignored.
//
// getObj builds the instance on first use under the class lock and publishes it before its
// file is read. Fields are atomics or lock-guarded, so any thread may read them at any time.
#pragma once

#include "commons/FnResult.h"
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
    // Container limits: "WebMaxRequestBodyBytes" (default 1 MiB), "WebServerThreads" (the
    // threads kept ready for requests, default 64), "WebSessionIdleTimeoutMS" (30 minutes),
    // "WebMaxSessions" (10000), "WebMaxSessionsPerClient" (1000, the sessions one client address
    // holds at most), "WebHeadTimeoutMS" (a request head's time from its first byte, 10 s),
    // "WebKeepAliveIdleMS" (5 s), "WebMaxWaitingConnections" (waiting for a head, 8192),
    // "WebWorkerIdleMS" (an extra worker's idle time before it ends, 10 s). Values below 1 are
    // refused.
    std::atomic<int32_t> gWebMaxRequestBodyBytes{1 << 20};
    std::atomic<int32_t> gWebServerThreads{64};
    std::atomic<int32_t> gWebSessionIdleTimeoutMS{30 * 60 * 1000};
    std::atomic<int32_t> gWebMaxSessions{10000};
    std::atomic<int32_t> gWebMaxSessionsPerClient{1000};
    std::atomic<int32_t> gWebHeadTimeoutMS{10000};
    std::atomic<int32_t> gWebKeepAliveIdleMS{5000};
    std::atomic<int32_t> gWebMaxWaitingConnections{8192};
    std::atomic<int32_t> gWebWorkerIdleMS{10000};

    [[nodiscard]] std::optional<std::string> getInternalErrorPageName() const;
    // "WebServerHostNames": the host names the server answers to, separated by commas, each
    // "name" (any port) or "name:port"; empty (the default) answers any Host.
    [[nodiscard]] std::vector<std::string> getWebServerHostNames() const;
    [[nodiscard]] std::optional<std::string> getNotLoggedInPageName() const;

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
