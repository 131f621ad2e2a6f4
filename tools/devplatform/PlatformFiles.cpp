/*
 * Wraps the POSIX file calls and reports failures as std::runtime_error. Writing goes through a
 * temporary file that is flushed and then renamed over the target, so the target changes in one
 * step or not at all. The remaining helpers read a file up to a limit, prepare a directory and
 * turn outside text into a single path component.
 */
#include "PlatformFiles.h"

#include "commons/qvWriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace norvane::devplatform {

namespace {

// Reads errno, so a caller that cleans up first saves it and puts it back; close or unlink could
// otherwise replace the cause.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

// Together with the process id this keeps temporary names apart between threads and processes:
// process 412 writes "x.tmp.412.1", then "x.tmp.412.2".
std::atomic<uint64_t> gTempCounter{0};

}  // namespace

void PlatformFiles::writeAtomically(const std::filesystem::path& path, std::string_view data,
                                    unsigned mode) {
    // Beside the target, hence normally on the same filesystem, which rename requires.
    const std::filesystem::path temp =
        path.string() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++gTempCounter);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        fail("cannot create", temp);
    // The mode is not subject to the umask.
    ::fchmod(fd, mode);
    if (!qorvel::commons::writeAll(fd, data.data(), data.size())) {
        int saved = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = saved;
        fail("cannot write", temp);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        fail("cannot flush", temp);
    }
    // A reader that opens path sees the old or the new content, never a part. The flush comes
    // first so that a crash does not leave the new name on unwritten data.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        fail("cannot rename over", path);
    }
}

std::optional<std::string> PlatformFiles::readFile(const std::filesystem::path& path,
                                                   size_t maxBytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file counts as absent; a permission error, for example, throws.
        if (errno == ENOENT)
            return std::nullopt;
        fail("cannot open", path);
    }
    std::string out;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int saved = errno;
            ::close(fd);
            errno = saved;
            fail("cannot read", path);
        }
        if (n == 0)
            break;
        // Checked before appending, so out never grows past maxBytes; a file of exactly maxBytes
        // is accepted.
        if (out.size() + static_cast<size_t>(n) > maxBytes) {
            ::close(fd);
            throw std::runtime_error("file too large: " + path.string());
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

void PlatformFiles::ensureDirectory(const std::filesystem::path& dir, unsigned mode) {
    std::error_code ec;
    if (std::filesystem::exists(dir, ec)) {
        if (!std::filesystem::is_directory(dir, ec))
            throw std::runtime_error("not a directory: " + dir.string());
        // A directory that already exists keeps the mode it has.
        return;
    }
    std::filesystem::create_directories(dir, ec);
    if (ec)
        throw std::runtime_error("cannot create directory " + dir.string() + ": " + ec.message());
    // Sets the exact mode whatever the umask; parents created on the way keep their default mode.
    if (::chmod(dir.c_str(), mode) != 0)
        fail("cannot set the mode of", dir);
}

// Works byte by byte, so a two-byte UTF-8 letter becomes "__". "../a b" first becomes ".._a_b" and
// then, with the leading dot replaced, "_._a_b".
std::string PlatformFiles::safeFileName(std::string_view text) {
    std::string out;
    out.reserve(std::min<size_t>(text.size(), 128));
    for (char c : text) {
        if (out.size() == 128)
            break;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '@' || c == '.' || c == '_' || c == '+' ||
                          c == '-';
        out.push_back(keep ? c : '_');
    }
    if (out.empty())
        return "_";
    if (out[0] == '.')
        out[0] = '_';
    return out;
}

}  // namespace norvane::devplatform
