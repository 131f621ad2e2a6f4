/*
 * Packs typed fields into byte strings and passes them between channels as files in a directory.
 * FIC::sendPacket has FICOut write the bytes to a file that is unnamed or has a staging name, then
 * link it to a free number. FICIn's thread lists the directory and gives candidate entries to
 * offerEntry, which locks and reads the file and hands the packet through FIC to the callback.
 * Writer and reader meet only in the directory, so a channel can also receive its own packets.
 */
#include "commons/fic/FIC.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvWriteAll.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace qorvel::fic {

using commons::qvBString;
using commons::qvLockGuard;
using commons::qvUniqueLock;
namespace qorvelComn = commons::qorvelComn;

namespace {

// Closes a descriptor at scope end.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

std::system_error errnoError(const std::string& what) {
    return std::system_error(errno, std::generic_category(), what);
}

void writeAllFd(int fd, const uint8_t* p, size_t n, const std::string& what) {
    if (!qorvel::commons::writeAll(fd, p, n))
        throw errnoError(what);
}

// The directory that "<prefix>file<n>" lands in: everything up to the last '/'.
std::string parentOf(const std::string& path) {
    // "/var/in/file3" gives "/var/in", "/file1" gives "/", and "file1" gives ".".
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Name prefix of the staging files of file systems without unnamed files; readers skip it.
constexpr std::string_view kStagingPrefix = ".fic-staging-";

}  // namespace

// ---- FICPacket ----

FICPacket::FICPacket(qvBString::Buffer bytes) {
    // Worked out before the move below empties bytes; a null buffer counts as 0 and a size above
    // the int32_t range is capped.
    int32_t n = bytes
                    ? static_cast<int32_t>(std::min<size_t>(
                          bytes->size(), static_cast<size_t>(std::numeric_limits<int32_t>::max())))
                    : 0;
    gXString.setBuffer(std::move(bytes), n);
}

void FICPacket::add(std::string_view text) {
    std::vector<uint8_t> bytes;
    commons::charsets::encode(text, "ISO-8859-1", bytes);
    // The count is that of the encoded bytes: "Hi" is stored as 0, 0, 0, 2, 72, 105.
    gXString.addInt32BigEndian(static_cast<int32_t>(bytes.size()));
    gXString.addByteArray(bytes);
}

void FICPacket::advance(int64_t width) {
    // Added in 64 bits and capped, since a count read from a file may be as large as 2147483647:
    // from index 5 the sum is 2147483652, and gIndex stops at 2147483647 instead of wrapping.
    int64_t next = static_cast<int64_t>(gIndex) + width;
    gIndex = static_cast<int32_t>(std::min<int64_t>(next, std::numeric_limits<int32_t>::max()));
}

uint8_t FICPacket::getByte() {
    uint8_t b = gXString.getByteAt(gIndex);
    advance(1);
    return b;
}

char16_t FICPacket::getChar() {
    return getByte();
}

int32_t FICPacket::getInt() {
    int32_t v = gXString.getInt32BigEndianAt(gIndex);
    advance(4);
    return v;
}

bool FICPacket::getBoolean() {
    return getByte() == 1;
}

std::string FICPacket::getString() {
    int32_t count = getInt();
    if (count <= 0)
        return {};
    std::string text;
    // gIndex counts from 1, so when it equals the content length one byte is still left. Beyond
    // that the text stays empty, yet the index moves by the full count.
    if (gIndex <= gXString.getContentLength())
        text = gXString.getStringFromBytesAt(gIndex, count);
    advance(count);
    return text;
}

// ---- FICOut ----

FICOut::~FICOut() {
    if (gDirFd >= 0)
        ::close(gDirFd);
}

int FICOut::openDirectoryAndFile(const std::string& dir, std::string& staging) {
    // At most two passes: a failure with a cached descriptor closes it and tries again with the
    // directory opened by name, and a failure on a fresh one throws.
    for (;;) {
        const bool cached = gDirFd >= 0;
        if (!cached) {
            gDirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (gDirFd < 0)
                throw errnoError("Cannot open the directory " + dir);
        }
        // An unnamed file in the directory, linked in once complete: no reader ever sees a
        // part of it.
        int fd = ::openat(gDirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0)
            return fd;
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            // A file system without unnamed files: a staging name that readers skip.
            staging = std::string(kStagingPrefix) + std::to_string(::getpid()) + "-" +
                      std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" +
                      std::to_string(gFileSeqNo);
            fd = ::openat(gDirFd, staging.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd >= 0)
                return fd;
        }
        // Saved because close may change errno. staging is cleared so that link does not take an
        // unnamed file from the second pass for a staged one.
        const int err = errno;
        staging.clear();
        ::close(gDirFd);
        gDirFd = -1;
        // A directory opened earlier may have been removed or replaced since: once more by
        // its name.
        if (!cached) {
            errno = err;
            throw errnoError("Cannot create a file in " + dir);
        }
    }
}

bool FICOut::link(int file, const std::string& staging, const std::string& name) {
    if (!staging.empty())
        return ::linkat(gDirFd, staging.c_str(), gDirFd, name.c_str(), 0) == 0;
    if (!gLinkThroughProc) {
        if (::linkat(file, "", gDirFd, name.c_str(), AT_EMPTY_PATH) == 0)
            return true;
        // These two codes send this call and later ones through /proc. Others, such as EEXIST for
        // a taken name, go back to generateFile in errno.
        if (errno != ENOENT && errno != EPERM)
            return false;
        gLinkThroughProc = true;
    }
    // The /proc entry is a symbolic link; AT_SYMLINK_FOLLOW makes linkat link the open file and
    // not that entry.
    const std::string procPath = "/proc/self/fd/" + std::to_string(file);
    return ::linkat(AT_FDCWD, procPath.c_str(), gDirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void FICOut::generateFile(const FICPacket& packet) {
    if (packet.length() == 0) {
        ++gFileSeqNo;
        return;
    }
    const auto& buffer = packet.getFICPacket();
    const std::string first = gDirpath + "file" + std::to_string(gFileSeqNo);
    try {
        std::string staging;
        Fd file(openDirectoryAndFile(parentOf(first), staging));
        // Declared after file and staging, so it runs before either is destroyed. It removes the
        // staging name on success and failure alike; after success the numbered link keeps the
        // data.
        struct Unstage {
            int dirFd;
            const std::string& name;
            ~Unstage() {
                if (!name.empty())
                    ::unlinkat(dirFd, name.c_str(), 0);
            }
        } unstage{gDirFd, staging};
        writeAllFd(file.fd, buffer->data(), buffer->size(), "Cannot write " + first);
        // linkat fails on an existing name, so testing and claiming a number are one step. With
        // gFileSeqNo 3 and file3 and file4 taken, the packet becomes file5 and the next number is
        // 6.
        for (int32_t n = gFileSeqNo;; ++n) {
            if (link(file.fd, staging, baseOf(gDirpath + "file" + std::to_string(n)))) {
                gFileSeqNo = n + 1;
                return;
            }
            // A taken name (a file left from an earlier run, or another writer's) is never
            // replaced: the packet takes the next number.
            if (errno != EEXIST || n == std::numeric_limits<int32_t>::max())
                throw errnoError("Cannot link " + gDirpath + "file" + std::to_string(n));
        }
    } catch (const std::system_error& e) {
        throw FICWriteError(
            std::string("Unable to write the packet file ") + first + ": " + e.what(),
            std::current_exception());
    }
}

// ---- FICIn ----

FICIn::FICIn(std::string dirpath, FIC& channel, std::shared_ptr<commons::qvClock> clock)
    : gDirpath(std::move(dirpath)), gCallingObj(channel), gClock(std::move(clock)) {}

FICIn::~FICIn() {
    shutdown();
    if (gThread.joinable())
        gThread.join();
}

void FICIn::start() {
    {
        qvLockGuard g(gLock);
        if (gThread.joinable())
            return;
        // Set before the thread exists, so that an awaitEnded right after start does not take a
        // reader that has yet to begin for one that has ended.
        gRunning = true;
    }
    gThread = std::thread([this] { run(); });
}

void FICIn::shutdown() {
    {
        // The flag is atomic, yet set under gLock: otherwise the notify could fall between the
        // reader's test of the flag and its wait, and be missed.
        qvLockGuard g(gLock);
        gHaveToShutdown.store(true);
    }
    gWake.notify_all();
}

bool FICIn::awaitEnded(int64_t timeoutMs) {
    // True at once if the reader was not started. A callback cannot wait here with success, since
    // gRunning is cleared only after the scan that runs the callback.
    qvUniqueLock lk(gLock);
    return gClock->waitFor(gWake, lk.native(), timeoutMs,
                           [&]() QV_NO_THREAD_SAFETY_ANALYSIS { return !gRunning; });
}

void FICIn::run() {
    while (!gHaveToShutdown.load()) {
        try {
            getFilesAndSendToApp();
        } catch (...) {
            // Nobody can receive a scan's failure: its trace, and the next scan.
            try {
                std::rethrow_exception(std::current_exception());
            } catch (const std::exception& e) {
                std::cerr << qorvelComn::getStackTraceAsString(e) << std::endl;
            } catch (...) {
                std::cerr << "Unknown failure in a drop-directory scan" << std::endl;
            }
        }
        qvUniqueLock lk(gLock);
        gClock->waitFor(gWake, lk.native(), SCAN_PAUSE_MS, [&] { return gHaveToShutdown.load(); });
    }
    {
        qvLockGuard g(gLock);
        gRunning = false;
    }
    gWake.notify_all();
}

void FICIn::getFilesAndSendToApp() {
    const std::string dir = gDirpath.empty() ? "." : gDirpath;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        throw errnoError("Cannot list the directory " + dir);
    struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{d};
    const int dirFd = ::dirfd(d);
    for (;;) {
        // readdir returns null both at the end and on an error; errno tells them apart only when
        // cleared first.
        errno = 0;
        // Entries come in no set order, so file2 may be offered before file1.
        dirent* e = ::readdir(d);
        if (!e) {
            if (errno != 0)
                throw errnoError("Cannot list the directory " + dir);
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        if (std::string_view(e->d_name).starts_with(kStagingPrefix))
            continue;
        // Some file systems report DT_UNKNOWN for their entries; the fstat in offerEntry decides
        // for those.
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN)
            continue;
        offerEntry(dirFd, e->d_name);
        if (gHaveToShutdown.load())
            break;
    }
}

// The flock belongs to this open of the file, so it also keeps out another channel in the same
// process. f holds it until the return, across the callback and the delete. A file of 0 bytes is
// offered as an empty packet.
void FICIn::offerEntry(int dirFd, const char* name) {
    // Never through a link, never blocking on a special file.
    Fd f(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (f.fd < 0)
        return;  // gone (another channel took it), a link, or unreadable: not a packet
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // One channel at a time: a file locked by another reader is that reader's.
    if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0)
        return;
    // Consumed and deleted by another reader between our open and our lock.
    if (::fstat(f.fd, &st) != 0 || st.st_nlink == 0)
        return;
    if (st.st_size > MAX_PACKET_FILE_BYTES) {
        qorvelComn::deb("Skipping " + gDirpath + name + ": " + std::to_string(st.st_size) +
                        " bytes is more than a packet may have");
        return;
    }
    auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes->size()) {
        ssize_t r = ::read(f.fd, bytes->data() + got, bytes->size() - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            throw errnoError(std::string("Cannot read ") + gDirpath + name);
        // The file became shorter after the fstat; the resize below drops the part that was not
        // filled.
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    bytes->resize(got);
    FICPacket packet(std::move(bytes));
    // When the callback returns false or throws, the file stays and a later scan can offer it
    // again.
    if (gCallingObj.ifPacketPresent(packet))
        ::unlinkat(dirFd, name, 0);  // a failed delete offers the file again; not reported
}

// ---- FIC ----

FIC::FIC(std::string dirpath, FICCallbacks& callback, std::shared_ptr<commons::qvClock> clock)
    : gFICOUTObj(dirpath),
      gFICInObj(std::make_unique<FICIn>(std::move(dirpath), *this,
                                        clock ? std::move(clock) : commons::qvClock::system())),
      gcallingobj(callback) {
    // Started last, because the new thread may at once need gcallingobj, which is initialised
    // after gFICInObj.
    gFICInObj->start();
}

FIC::~FIC() {
    // Joins the reader while the other members still exist, so a callback in progress can still
    // call sendPacket.
    gFICInObj.reset();
}

void FIC::sendPacket(const FICPacket& packet) {
    qvLockGuard g(gLock);
    gFICOUTObj.generateFile(packet);
}

}  // namespace qorvel::fic
