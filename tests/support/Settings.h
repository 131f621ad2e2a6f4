// Shared test helper: fresh library settings read from no file.
#pragma once

#include "commons/qorvelSettings.h"

#include <memory>
#include <optional>

namespace norvane::testsupport {

// Drops the current settings and publishes defaults in their place; the new settings.
inline const std::shared_ptr<qorvel::commons::qorvelSettings>& freshSettings() {
    qorvel::commons::qorvelSettings::initByApp(false, std::nullopt);
    return qorvel::commons::qorvelSettings::getObj();
}

}  // namespace norvane::testsupport
