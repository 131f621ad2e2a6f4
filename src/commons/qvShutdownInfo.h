// Collects one text per component that has not shut down. Filled by one thread.
#pragma once

#include <string>
#include <vector>

namespace qorvel::commons {

class qvShutdownInfo {
public:
    void addNotShutdown(std::string text) {
        gHasShutdown = false;
        gErrorsOL.push_back(std::move(text));
    }
    bool hasShutdown() const { return gHasShutdown; }
    // Every entry followed by "\n".
    std::string getErrorsAsString() const {
        std::string out;
        for (const auto& e : gErrorsOL)
            out.append(e).push_back('\n');
        return out;
    }

private:
    bool gHasShutdown = true;
    std::vector<std::string> gErrorsOL;
};

}  // namespace qorvel::commons
