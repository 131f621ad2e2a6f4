#include "commandline/NVXLStaticSettings.h"

#include <atomic>

#include "commons/SystemProperties.h"
#include "commons/qorvelComn.h"

namespace norvane::commandline {

namespace {

// TEMPORARY stand-in until qorvelComn::isOS_MSWindows lands.
bool pendingIsWindows() {
    auto os = qorvel::commons::SystemProperties::get("os.name");
    return os && os->rfind("Windows", 0) == 0;
}

struct PlatformTexts {
    std::string separator;
    std::string unixSuffix;
    std::string windowsSuffix;
};

PlatformTexts makeTexts(const std::string& sep) {
    return {sep, sep + ".config" + sep + "norvane" + sep + "orbclient",
            sep + "Application Data" + sep + "norvane" + sep + "orbclient"};
}

const PlatformTexts& textsFor(bool windows) {
    static const PlatformTexts kWindows = makeTexts("\\");
    static const PlatformTexts kOther = makeTexts("/");
    return windows ? kWindows : kOther;
}

std::atomic<bool>& windowsFlag() {
    static std::atomic<bool> flag{pendingIsWindows()};
    return flag;
}

}  // namespace

bool NVXLStaticSettings::WINDOWSVERSION() { return windowsFlag().load(); }

const std::string& NVXLStaticSettings::separator() { return textsFor(WINDOWSVERSION()).separator; }

const std::string& NVXLStaticSettings::appdirsuffix_unix() { return textsFor(WINDOWSVERSION()).unixSuffix; }

const std::string& NVXLStaticSettings::appdirsuffix_windows() {
    return textsFor(WINDOWSVERSION()).windowsSuffix;
}

void NVXLStaticSettings::reloadPlatform() {
    windowsFlag().store(pendingIsWindows());
}

}  // namespace norvane::commandline
