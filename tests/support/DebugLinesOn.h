// Test helper: fresh library settings (no file) with the debug lines switched on for the test.
#pragma once

#include "commons/qorvelSettings.h"
#include "support/Settings.h"

#include <memory>

namespace norvane::testsupport {

class DebugLinesOn {
public:
    DebugLinesOn() {
        settings_ = norvane::testsupport::freshSettings();
        settings_->gShowDebugMessages = true;
    }
    ~DebugLinesOn() { settings_->gShowDebugMessages = false; }
    DebugLinesOn(const DebugLinesOn&) = delete;
    DebugLinesOn& operator=(const DebugLinesOn&) = delete;

private:
    std::shared_ptr<qorvel::commons::qorvelSettings> settings_;
};

}  // namespace norvane::testsupport
