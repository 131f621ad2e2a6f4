// Shared test helper: the KEY=value lines of an env file written by a fixture or a program.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace norvane::testsupport {

using EnvValues = std::map<std::string, std::string>;

// Lines without "=" are skipped; a later line wins over an earlier one of the same key. None when
// the file cannot be read.
inline std::optional<EnvValues> readEnvFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    EnvValues v;
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            v[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return v;
}

}  // namespace norvane::testsupport
