#pragma once

#include "commons/qvThreadSafety.h"

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

namespace norvane::devplatform {

// A file of JSON records, one a line (mode 0600, appended to across runs). Each line is written
// by one write call under a lock, so lines from several connections never interleave and each
// is in the file when append returns. Thread-safe.
class JsonLineFile {
public:
    // std::runtime_error when the file cannot be opened.
    explicit JsonLineFile(const std::filesystem::path& file);
    ~JsonLineFile();
    JsonLineFile(const JsonLineFile&) = delete;
    JsonLineFile& operator=(const JsonLineFile&) = delete;

    // Texts that are no UTF-8 are written with U+FFFD in place of the bad bytes. False when the
    // line could not be written.
    bool append(const nlohmann::json& record);

    const std::filesystem::path& path() const { return path_; }

private:
    const std::filesystem::path path_;
    qorvel::commons::qvMutex lock_;
    int fd_ QV_GUARDED_BY(lock_) = -1;
};

}  // namespace norvane::devplatform
