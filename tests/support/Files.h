// Shared test helper: the whole content of a file.
#pragma once

#include <filesystem>
#include <string>

namespace norvane::testsupport {

// The file's bytes as they are; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace norvane::testsupport
