/*
 * Makes a uniquely named directory with mkdtemp, builds paths below it, and removes the whole tree
 * on destruction.
 */
#include "support/TempDir.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace norvane::testsupport {

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    // mkdtemp has replaced the six X characters in place, so pattern holds the real name only from
    // here on.
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);  // best effort: a leftover must not fail the test
}

std::string TempDir::file(const std::string& name) const {
    return (path_ / name).string();
}

std::string TempDir::file(const std::string& name, const std::string& content) const {
    const std::filesystem::path p = path_ / name;
    // The temporary stream closes at the semicolon, so the content is flushed before the path is
    // returned.
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
}

}  // namespace norvane::testsupport
