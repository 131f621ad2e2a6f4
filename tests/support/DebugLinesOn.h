// Test helper: fresh library settings (no file) with the debug lines switched on for the test.
#pragma once

#include "commons/qorvelSettings.h"

#include <memory>

namespace qvtest {

class DebugLinesOn {
public:
    DebugLinesOn() {
        qorvel::commons::qorvelSettings::initByApp(false, std::nullopt);
        settings_ = qorvel::commons::qorvelSettings::getObj();
        settings_->gShowDebugMessages = true;
    }
    ~DebugLinesOn() { settings_->gShowDebugMessages = false; }
    DebugLinesOn(const DebugLinesOn&) = delete;
    DebugLinesOn& operator=(const DebugLinesOn&) = delete;

private:
    std::shared_ptr<qorvel::commons::qorvelSettings> settings_;
};

}  // namespace qvtest
