// Test helper: the KEY=value lines of an env file written by a fixture script.
#pragma once

#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace qvtest {

// None when the file cannot be read.
inline std::optional<std::map<std::string, std::string>> readEnvFile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::map<std::string, std::string> v;
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            v[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return v;
}

}  // namespace qvtest
