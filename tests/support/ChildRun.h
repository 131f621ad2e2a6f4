// Runs a program as a child process with its own environment and captures what it writes.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace norvane::testsupport {

using ChildResult = testsupport::ChildResult;

// env holds the complete environment of the child. Standard input is empty, or, with feedStdin,
// a pipe that the function writes on its own thread (the pipe is closed when it returns).
inline ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env,
                            const std::function<void(int fd)>& feedStdin = {}) {
    return testsupport::runChild({.program = program,
                                  .args = args,
                                  .env = testsupport::envEntries(env),
                                  .feedStdin = feedStdin});
}

using TempDir = testsupport::TempDir;

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

using norvane::testsupport::readFile;

}  // namespace norvane::testsupport
