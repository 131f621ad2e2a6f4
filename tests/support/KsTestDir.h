#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace norvane::testsupport {

using TempDir = testsupport::TempDir;

// Runs SQL through the sqlite3 shell (an independent reader of the file); its output, or
// nothing when the shell is missing (hasShell tells). runShell: nothing when it is missing.
inline std::optional<testsupport::ChildResult> runShell(std::vector<std::string> args) {
    try {
        return testsupport::runChild({.program = "sqlite3",
                                      .args = std::move(args),
                                      .inheritEnvironment = true,
                                      .stderrTo = testsupport::ChildStderr::ToStdout});
    } catch (const std::runtime_error&) {
        return std::nullopt;  // no sqlite3 in PATH
    }
}

inline bool hasShell() {
    const auto r = runShell({"-version"});
    return r && r->status == 0;
}

inline std::string sqliteShell(const std::string& dbFile, const std::string& sql) {
    const auto r = runShell({"-batch", "-noheader", dbFile, sql});
    return r ? r->out : std::string();
}

// The database header's file change counter (4 bytes, big-endian, at offset 24): in rollback
// journal mode every committed write transaction moves it by one, and nothing else does. -1 when
// the file cannot be read.
inline int64_t fileChangeCounter(const std::string& dbFile) {
    std::ifstream in(dbFile, std::ios::binary);
    unsigned char b[4];
    if (!in.seekg(24) || !in.read(reinterpret_cast<char*>(b), 4))
        return -1;
    return (int64_t(b[0]) << 24) | (int64_t(b[1]) << 16) | (int64_t(b[2]) << 8) | int64_t(b[3]);
}

}  // namespace norvane::testsupport
