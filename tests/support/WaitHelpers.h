// Test helper: bounded real-time polling for a condition that another thread makes true, and
// a working directory of its own for tests whose objects write the memory report.
#pragma once

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace norvane::testsupport {

// True as soon as cond holds; false after about ten seconds.
inline bool eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 10000; ++i) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

class ScratchWorkingDirectory : public ::testing::Environment {
public:
    void SetUp() override { std::filesystem::current_path(dir_.path()); }
    void TearDown() override { std::filesystem::current_path("/"); }

private:
    norvane::testsupport::TempDir dir_;
};

}  // namespace norvane::testsupport
