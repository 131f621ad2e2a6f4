#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::devplatform {

// File helpers of the platform's data directory.
class PlatformFiles {
public:
    PlatformFiles() = delete;

    // Writes data to a temporary file beside path (created with mode), flushes it to disk and
    // renames it over path. std::runtime_error on failure; the old file is then untouched.
    static void writeAtomically(const std::filesystem::path& path, std::string_view data,
                                unsigned mode);
    // The whole file, or nothing when it does not exist. std::runtime_error when it cannot be
    // read or is larger than maxBytes.
    static std::optional<std::string> readFile(const std::filesystem::path& path,
                                               size_t maxBytes = 16u << 20);
    // Creates the directory (with parents) when missing and gives it mode; std::runtime_error
    // when the name exists and is no directory, or creation fails.
    static void ensureDirectory(const std::filesystem::path& dir, unsigned mode);
    // A file name for an e-mail address from outside: letters, digits and "@._+-" are kept,
    // everything else becomes "_"; a leading dot becomes "_"; at most 128 bytes; never empty.
    static std::string safeFileName(std::string_view text);
};

}  // namespace norvane::devplatform
