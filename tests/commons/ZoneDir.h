// Test helper: points TZDIR at a directory for one test (unset when dir is empty) and restores
// the variable afterwards. Not thread-safe: set it before the test starts threads.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace norvane::testsupport {

class ZoneDir {
public:
    explicit ZoneDir(const std::string& dir) {
        if (const char* old = std::getenv("TZDIR"))
            old_ = old;
        if (dir.empty())
            ::unsetenv("TZDIR");
        else
            ::setenv("TZDIR", dir.c_str(), 1);
    }
    ~ZoneDir() {
        if (old_)
            ::setenv("TZDIR", old_->c_str(), 1);
        else
            ::unsetenv("TZDIR");
    }
    ZoneDir(const ZoneDir&) = delete;
    ZoneDir& operator=(const ZoneDir&) = delete;

private:
    std::optional<std::string> old_;
};

}  // namespace norvane::testsupport
