#pragma once

#include <cstdint>
#include <string>

namespace norvane::commandline {

// Static constants of the client.
class NVXLStaticSettings {
public:
    NVXLStaticSettings() = delete;

    static constexpr const char* VELMOR_BRANDNAME = "Norvane";
    static constexpr const char* gVersion = "2.0.2";
    static constexpr std::int64_t VELMORSERVERMAXRESPONSEINMS = 60000;
    static constexpr bool gShowDebugMessages = false;
    static constexpr bool gParamTestingMode = false;

    // Whether the system property "os.name" names Windows; read once on first use.
    static bool WINDOWSVERSION();
    // The file-name separator of the platform: "\" on Windows, "/" elsewhere.
    static const std::string& separator();
    // Per-user application directory below the home directory.
    static const std::string& appdirsuffix_unix();
    static const std::string& appdirsuffix_windows();

    // Reads the operating system again from the system properties (tests switch it this way).
    static void reloadPlatform();
};

}  // namespace norvane::commandline
