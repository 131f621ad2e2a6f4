/*
 * Keeps one process-wide Windows flag and two prebuilt sets of path texts, and picks a set by the
 * flag at each call. reloadPlatform changes the flag but neither set, so a reference obtained
 * earlier stays valid and still shows the platform it was taken for.
 */
#include "commandline/NVXLStaticSettings.h"

#include <atomic>

#include "commons/qorvelComn.h"

namespace norvane::commandline {

namespace {

struct PlatformTexts {
    std::string separator;
    std::string unixSuffix;
    std::string windowsSuffix;
};

// Both suffixes use the given separator: with "/" the unix one is "/.config/norvane/orbclient" and
// the other "/Application Data/norvane/orbclient".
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
    static std::atomic<bool> flag{qorvel::commons::qorvelComn::isOS_MSWindows()};
    return flag;
}

}  // namespace

bool NVXLStaticSettings::WINDOWSVERSION() {
    return windowsFlag().load();
}

const std::string& NVXLStaticSettings::separator() {
    return textsFor(WINDOWSVERSION()).separator;
}

const std::string& NVXLStaticSettings::appdirsuffix_unix() {
    return textsFor(WINDOWSVERSION()).unixSuffix;
}

const std::string& NVXLStaticSettings::appdirsuffix_windows() {
    return textsFor(WINDOWSVERSION()).windowsSuffix;
}

void NVXLStaticSettings::reloadPlatform() {
    windowsFlag().store(qorvel::commons::qorvelComn::isOS_MSWindows());
}

}  // namespace norvane::commandline
