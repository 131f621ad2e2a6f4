#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvane::client {

// Filled by components asked whether they have stopped: one entry per component still running.
class ShutdownInfo {
public:
    void addNotShutdown(std::string_view s) {
        gHasShutdown = false;
        gErrorsOL.emplace_back(s);
    }
    bool hasShutdown() const { return gHasShutdown; }
    // Every entry followed by "\n".
    std::string getErrorsAsString() const {
        std::string out;
        for (const auto& e : gErrorsOL) {
            out += e;
            out += '\n';
        }
        return out;
    }

    std::vector<std::string> gErrorsOL;
    bool gHasShutdown = true;
};

}  // namespace norvane::client
