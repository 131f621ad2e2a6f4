#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace norvane::client {

// Class-wide constants of the protocol client. The settable ones are atomics: the application
// may change them while reconciler threads read them.
struct VelmorJClientComn {
    VelmorJClientComn() = delete;

    static inline std::atomic<int64_t> MESSAGERECONCILER_SERVERMAXRESPONSEINMS{7000};
    static inline std::atomic<int64_t> CertReconcilerInbound_EntryLifetimeMS{300000};
    static inline std::atomic<int64_t> CertReconcilerInbound_CleanerRunsEveryMS{120000};
    static inline std::atomic<int64_t> CertReconcilerOutboundAsync_DeleteEntryUnusedBeyondMS{
        180000};
    static inline std::atomic<int64_t> CertReconcilerOutboundAsync_ThreadSleepTimeMS{60000};

    // Certificates are always fetched from the server rather than taken from the store.
    static constexpr bool gIgnoreCachedCertificates = true;
    static constexpr uint8_t DEVICETYPE_ANDROID = 1;
    static constexpr uint8_t DEVICETYPE_IOS = 2;

    static std::string safeString(const std::optional<std::string>& s) { return s.value_or(""); }
    static std::string ss(const std::optional<std::string>& s) { return s.value_or(""); }
};

}  // namespace norvane::client
