/*
 * Reads a whole file in binary mode, so line endings and zero bytes come through unchanged.
 */
#include "support/Files.h"

#include <fstream>
#include <iterator>

namespace norvane::testsupport {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace norvane::testsupport
