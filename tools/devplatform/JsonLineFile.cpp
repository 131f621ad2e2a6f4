/*
 * Appends JSON records to a file, each serialized to a single line before the lock is taken.
 */
#include "JsonLineFile.h"

#include "commons/qvWriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace norvane::devplatform {

JsonLineFile::JsonLineFile(const std::filesystem::path& file) : path_(file) {
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0)
        throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
    ::fchmod(fd_, 0600);
}

JsonLineFile::~JsonLineFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool JsonLineFile::append(const nlohmann::json& record) {
    // Indent -1 gives compact output, and line feeds inside texts are escaped, so the only raw one
    // is the terminator. Without the replace handler, dump would throw on bad UTF-8.
    const std::string line =
        record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    qorvel::commons::qvLockGuard guard(lock_);
    return qorvel::commons::writeAll(fd_, line.data(), line.size());
}

}  // namespace norvane::devplatform
