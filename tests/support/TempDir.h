// Shared test helper: a fresh directory below the system's temporary directory (TMPDIR), removed
// with its contents when the object goes. Construction throws when no directory can be made, so
// a test never runs against a path that does not exist. One object per test; not thread-safe.
#pragma once

#include <filesystem>
#include <string>

namespace norvane::testsupport {

class TempDir {
public:
    // The directory's name is prefix + "-" + six random characters.
    explicit TempDir(const std::string& prefix = "nvtest");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of name inside the directory.
    std::string file(const std::string& name) const;
    // Writes content (bytes as they are) to name inside the directory; its path.
    std::string file(const std::string& name, const std::string& content) const;

private:
    std::filesystem::path path_;
};

}  // namespace norvane::testsupport
