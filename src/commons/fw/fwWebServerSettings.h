// The web server's settings: the one place where each is named, given its default and
// explained. One row makes a key of the settings file (read by fwSettings into g<key>), a field
// of the server's options (httpcontainer::fwHttpServerOptions::<field>, filled by
// fwSettings::serverOptions), a default in fwWebServerDefault and a line of
// fwWebServerSettingRows (what the settings are, for their documentation and tests). Every
// value is a decimal integer of at least 1 in the settings file; anything else is refused as a
// bad line and the setting keeps its value.
//
// Adding a setting is adding a row: ROW(key, field, type of the field, default, why).
#pragma once

#include <cstdint>
#include <string_view>

#define QV_FW_WEB_SERVER_SETTINGS(ROW)                                                        \
    ROW(WebServerThreads, threads, int32_t, 64,                                               \
        "Workers kept ready for requests; more start while all are busy.")                    \
    ROW(WebMaxRequestBodyBytes, maxBodyBytes, int32_t, 1 << 20,                               \
        "A request body beyond it is answered 413 and its connection closed.")                \
    ROW(WebSessionIdleTimeoutMS, sessionIdleTimeoutMs, int64_t, 30 * 60 * 1000,               \
        "A session not used for this long ends.")                                             \
    ROW(WebMaxSessions, maxSessions, int32_t, 10000,                                          \
        "Sessions held at once over all clients: each costs memory.")                         \
    ROW(WebMaxSessionsPerClient, maxSessionsPerClient, int32_t, 1000,                         \
        "Sessions one client address (an IPv6 /64) holds at most; behind a reverse proxy "    \
        "every client has the proxy's address: set it to WebMaxSessions there.")              \
    ROW(WebHeadTimeoutMS, headTimeoutMs, int64_t, 10000,                                      \
        "A request head must be whole this long after its first byte.")                       \
    ROW(WebKeepAliveIdleMS, keepAliveIdleMs, int64_t, 5000,                                   \
        "A kept-alive connection is closed when no next request begins within this time.")    \
    ROW(WebMaxWaitingConnections, maxWaitingConnections, int32_t, 8192,                       \
        "Connections waiting for a request head over all clients; beyond it the one waiting " \
        "longest is closed. Keep it below the process's descriptor limit.")                   \
    ROW(WebWorkerIdleMS, workerIdleMs, int64_t, 10000,                                        \
        "A worker beyond WebServerThreads ends after this long without a request.")           \
    ROW(WebBodyTimeoutMS, bodyTimeoutMs, int64_t, 10000,                                      \
        "A request body must be whole this long after its head, plus a second for every "     \
        "WebMinBodyBytesPerSec bytes received; a body trickling in slower is closed.")        \
    ROW(WebMinBodyBytesPerSec, minBodyBytesPerSec, int64_t, 8192,                             \
        "The rate a request body must keep: each such many bytes add a second to its time.")  \
    ROW(WebResponseTimeoutMS, responseTimeoutMs, int64_t, 10000,                              \
        "A response must be written whole this long after it began to wait for a slow "       \
        "reader, plus a second for every WebMinResponseBytesPerSec bytes it took.")           \
    ROW(WebMinResponseBytesPerSec, minResponseBytesPerSec, int64_t, 8192,                     \
        "The rate a client must read a response at: each such many bytes add a second.")      \
    ROW(WebMaxHeldResponseBytesPerClient, maxHeldResponseBytesPerClient, int64_t, 128 << 20,  \
        "Response bytes held for one client address that reads them slowly, pages being "     \
        "built counted too; a response past it is dropped and its connection closed.")        \
    ROW(WebMaxHeldResponseBytes, maxHeldResponseBytes, int64_t, 256 << 20,                    \
        "The same bound over all clients: what slow readers can make the process hold.")      \
    ROW(WebMaxLargeResponseBuilds, maxLargeResponseBuilds, int32_t, 4,                        \
        "Response bodies past 64 KiB built at once over all clients; a further one waits "    \
        "for a place (WebResponseTimeoutMS at most, then 503), so that a flood of large "     \
        "pages neither holds them all in memory nor starves the small ones of the cores.")    \
    ROW(WebMaxLargeResponseBuildsPerClient, maxLargeResponseBuildsPerClient, int32_t, 3,      \
        "The same bound for one client address.")

namespace qorvel::fw {

// The defaults of the rows, by field name.
namespace fwWebServerDefault {
#define QV_FW_WEB_SERVER_DEFAULT(key, field, type, value, why) inline constexpr type field = value;
QV_FW_WEB_SERVER_SETTINGS(QV_FW_WEB_SERVER_DEFAULT)
#undef QV_FW_WEB_SERVER_DEFAULT
}  // namespace fwWebServerDefault

struct fwWebServerSetting {
    std::string_view key;
    std::string_view field;
    int64_t defaultValue;
    std::string_view why;
};

inline constexpr fwWebServerSetting fwWebServerSettingRows[] = {
#define QV_FW_WEB_SERVER_ROW(key, field, type, value, why) {#key, #field, value, why},
    QV_FW_WEB_SERVER_SETTINGS(QV_FW_WEB_SERVER_ROW)
#undef QV_FW_WEB_SERVER_ROW
};

// The fields of the server's options, one per row (expanded inside fwHttpServerOptions).
#define QV_FW_WEB_SERVER_OPTION(key, field, type, value, why) type field = value;

}  // namespace qorvel::fw
