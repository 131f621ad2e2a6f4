/*
 * The data seen by callers is the file's bytes followed by the first gUsedWBuffer bytes of the
 * buffer. While buffering() holds, the public calls work from gCurrPos and set gFilePos just
 * before a transfer; otherwise gFilePos is the only position. Transfers use pread and pwrite, so
 * the kernel's own file offset plays no part. The file length is asked anew at each use, so a
 * flush moves the border between file and buffer without changing gCurrPos.
 */
#include "commons/RandomAccessFileWithEndWriteBuffer.h"

#include "commons/qorvelError.h"
#include "commons/qvBString.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qorvel::commons {

namespace {

std::string ioText(const std::string& path, int err) {
    return path + " (" + std::strerror(err) + ")";
}

// The offset is tested first so that size - offset cannot wrap, and count is compared with the
// rest so that offset + count cannot overflow. With size 10 and offset 8, count 2 passes and count
// 3 throws.
void checkRange(std::size_t size, int32_t offset, int32_t count) {
    if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) > size ||
        static_cast<std::size_t>(count) > size - static_cast<std::size_t>(offset))
        throw std::out_of_range("Range [" + std::to_string(offset) + ", " + std::to_string(offset) +
                                " + " + std::to_string(count) + ") out of bounds for length " +
                                std::to_string(size));
}

}  // namespace

RandomAccessFileWithEndWriteBuffer::RandomAccessFileWithEndWriteBuffer(bool useWriteBuffer,
                                                                       int32_t bufferSize,
                                                                       const std::string& fileName,
                                                                       const std::string& mode,
                                                                       bool disableWriteBuffer)
    : gPath(fileName), gDisableWriteBuffer(disableWriteBuffer) {
    // Mode and buffer size are checked before the open, because O_CREAT could otherwise leave a
    // new file behind for a call that is then refused.
    int flags;
    if (mode == "r")
        flags = O_RDONLY;
    else if (mode == "rw")
        flags = O_RDWR | O_CREAT;
    else if (mode == "rws" || mode == "rwd")
        flags = O_RDWR | O_CREAT, gSync = true;
    else
        throw std::invalid_argument("Illegal mode \"" + mode +
                                    "\" must be one of \"r\", \"rw\", \"rws\", or \"rwd\"");
    if (useWriteBuffer && bufferSize < 0)
        throw std::invalid_argument("Negative buffer size: " + std::to_string(bufferSize));
    gFd = ::open(fileName.c_str(), flags | O_CLOEXEC, 0666);
    if (gFd < 0)
        throw FileNotFoundError(ioText(fileName, errno));
    struct stat st {};
    // Opening a directory read-only succeeds, so it is turned away here. The descriptor is closed
    // by hand because no destructor runs when a constructor throws.
    if (::fstat(gFd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(gFd);
        gFd = -1;
        throw FileNotFoundError(ioText(fileName, EISDIR));
    }
    if (useWriteBuffer)
        gWBuffer.emplace(static_cast<std::size_t>(bufferSize));
}

RandomAccessFileWithEndWriteBuffer::~RandomAccessFileWithEndWriteBuffer() {
    if (gFd >= 0) {
        try {
            close();
        } catch (...) {
            // A destructor must not throw; whoever needed the data called close() first.
        }
        // Still open only if close() failed while writing the pending bytes, before it gave up the
        // descriptor.
        if (gFd >= 0)
            ::close(gFd);
    }
}

// ---- plain file ----

int64_t RandomAccessFileWithEndWriteBuffer::fileLength() const {
    if (gFd < 0)
        throw FileIOError("Stream Closed");
    struct stat st {};
    if (::fstat(gFd, &st) != 0)
        throw FileIOError(ioText(gPath, errno));
    return st.st_size;
}

void RandomAccessFileWithEndWriteBuffer::fileSeek(int64_t pos) {
    if (pos < 0)
        throw FileIOError("Negative seek offset");
    if (gFd < 0)
        throw FileIOError("Stream Closed");
    gFilePos = pos;
}

// May return fewer bytes than asked; only EINTR is retried. A zero count leaves early, since
// pread's 0 would be taken for the end of the file and become -1.
int32_t RandomAccessFileWithEndWriteBuffer::fileRead(uint8_t* into, int32_t count) {
    if (gFd < 0)
        throw FileIOError("Stream Closed");
    if (count == 0)
        return 0;
    for (;;) {
        ssize_t n = ::pread(gFd, into, static_cast<std::size_t>(count), gFilePos);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileIOError(ioText(gPath, errno));
        }
        if (n == 0)
            return -1;
        gFilePos += n;
        return static_cast<int32_t>(n);
    }
}

// pwrite may take only part of the data, so the loop continues from done. With gSync the fsync
// comes once, after the last part.
void RandomAccessFileWithEndWriteBuffer::fileWrite(const uint8_t* from, std::size_t count) {
    if (gFd < 0)
        throw FileIOError("Stream Closed");
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(gFd, from + done, count - done, gFilePos);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileIOError(ioText(gPath, errno));
        }
        done += static_cast<std::size_t>(n);
        gFilePos += n;
    }
    if (gSync && ::fsync(gFd) != 0)
        throw FileIOError(ioText(gPath, errno));
}

// ---- buffered view ----

void RandomAccessFileWithEndWriteBuffer::write(std::span<const uint8_t> b) {
    write(b, 0, static_cast<int32_t>(b.size()));
}

void RandomAccessFileWithEndWriteBuffer::write(std::span<const uint8_t> b, int32_t offset,
                                               int32_t count) {
    checkRange(b.size(), offset, count);
    const uint8_t* from = b.data() + offset;
    if (!buffering()) {
        fileWrite(from, static_cast<std::size_t>(count));
        return;
    }
    // The buffer holds the bytes right after the file's end: with 100 bytes in the file and 20
    // pending, only gCurrPos 120 is accepted.
    if (gCurrPos != fileLength() + gUsedWBuffer)
        throw qorvelInternalError(
            "Trying to write in the middle of the file in RandomAccessFileWithWriteBuffer");
    std::vector<uint8_t>& buf = *gWBuffer;
    const int32_t capacity = static_cast<int32_t>(buf.size());
    // The comparison is strict, so data that would exactly fill the buffer flushes first. With
    // capacity 8 and 5 pending, 2 bytes are added, while 3 bytes flush the 5 and start the buffer
    // again.
    if (count < capacity - gUsedWBuffer) {
        std::memcpy(buf.data() + gUsedWBuffer, from, static_cast<std::size_t>(count));
        gUsedWBuffer += count;
        gCurrPos += count;
        return;
    }
    flushWriteBuffer();
    if (count < capacity) {
        std::memcpy(buf.data(), from, static_cast<std::size_t>(count));
        gUsedWBuffer = count;
        gCurrPos += count;
        return;
    }
    // Data at least as large as the buffer skips it. The flush must come first, or these bytes
    // would land ahead of older ones.
    fileSeek(fileLength());
    fileWrite(from, static_cast<std::size_t>(count));
    gCurrPos += count;
}

void RandomAccessFileWithEndWriteBuffer::flushWriteBuffer() {
    if (!buffering() || gUsedWBuffer == 0)
        return;
    fileSeek(fileLength());
    fileWrite(gWBuffer->data(), static_cast<std::size_t>(gUsedWBuffer));
    gUsedWBuffer = 0;
}

int32_t RandomAccessFileWithEndWriteBuffer::read(std::span<uint8_t> b) {
    return read(b, 0, static_cast<int32_t>(b.size()));
}

int32_t RandomAccessFileWithEndWriteBuffer::read(std::span<uint8_t> b, int32_t offset,
                                                 int32_t count) {
    checkRange(b.size(), offset, count);
    uint8_t* into = b.data() + offset;
    if (!buffering())
        return fileRead(into, count);
    const int64_t L = fileLength();
    const int64_t P = gCurrPos;
    // From the file's end on, bytes come from buffer index P - L. With L 100, 20 pending and P
    // 110, a request for 50 copies 10 bytes; at P 120 the result is -1, even for a zero count.
    if (P >= L) {
        const int64_t k = P - L;
        if (k >= gUsedWBuffer)
            return -1;
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, gUsedWBuffer - k));
        std::memcpy(into, gWBuffer->data() + k, static_cast<std::size_t>(n));
        gCurrPos += n;
        return n;
    }
    auto shortRead = [&](int32_t n, int64_t want) -> std::string {
        return "Read only " + std::to_string(n) + " when expecting " + std::to_string(want);
    };
    auto badCount = [&](int32_t n) -> std::string {
        return "noofbytesread was " + std::to_string(n) + " even though gFile.length() is " +
               std::to_string(L) + ", gCurrPos:" + std::to_string(P) +
               ", pareadlen:" + std::to_string(count);
    };
    if (count <= L - P) {
        fileSeek(P);
        int32_t n = fileRead(into, count);
        if (count == 0)
            return 0;
        if (n < 0)
            throw qorvelInternalError(badCount(n));
        if (n != count)
            throw qorvelInternalError(shortRead(n, count));
        gCurrPos += n;
        return n;
    }
    // The range crosses from file to buffer. With L 100, P 95, 4 pending and count 12, 5 bytes
    // come from the file and min(7, 4) from the buffer, so 9 are returned.
    const int32_t fromFile = static_cast<int32_t>(L - P);
    fileSeek(P);
    int32_t n = fileRead(into, fromFile);
    if (n == 0)
        throw qorvelInternalError("Not supposed to happen");
    if (n < 0)
        throw qorvelInternalError(badCount(n));
    if (n != fromFile)
        throw qorvelInternalError(shortRead(n, fromFile));
    const int32_t m = std::min(count - n, gUsedWBuffer);
    std::memcpy(into + n, gWBuffer->data(), static_cast<std::size_t>(m));
    gCurrPos += n + m;
    return n + m;
}

void RandomAccessFileWithEndWriteBuffer::readFully(std::span<uint8_t> b) {
    readFully(b, 0, static_cast<int32_t>(b.size()));
}

void RandomAccessFileWithEndWriteBuffer::readFully(std::span<uint8_t> b, int32_t offset,
                                                   int32_t count) {
    checkRange(b.size(), offset, count);
    // For a positive count, read returns at least 1 or -1, so each round makes progress. Bytes
    // copied before the exception stay in b.
    while (count > 0) {
        int32_t n = read(b, offset, count);
        if (n < 0)
            throw EOFException("Unable to read fully, throwing EOFException");
        offset += n;
        count -= n;
    }
}

void RandomAccessFileWithEndWriteBuffer::seek(int64_t position) {
    // While buffering, the position is stored unchecked; a negative one is refused later, by
    // fileSeek on a read or by the end test in write.
    if (buffering())
        gCurrPos = position;
    else
        fileSeek(position);
}

int64_t RandomAccessFileWithEndWriteBuffer::getFilePointer() {
    if (buffering())
        return gCurrPos;
    if (gFd < 0)
        throw FileIOError("Stream Closed");
    return filePos();
}

int64_t RandomAccessFileWithEndWriteBuffer::length() {
    return fileLength() + (buffering() ? gUsedWBuffer : 0);
}

void RandomAccessFileWithEndWriteBuffer::switchModeToReading() {
    if (!buffering())
        return;
    flushWriteBuffer();
    gWBuffer.reset();
    gUsedWBuffer = 0;
    // Hands the buffered view's position to the plain file, whose own position was left where the
    // last transfer ended.
    fileSeek(gCurrPos);
}

void RandomAccessFileWithEndWriteBuffer::close() {
    flushWriteBuffer();
    if (gFd >= 0) {
        int fd = gFd;
        // Cleared before ::close, so a failed close is never repeated on a number the system may
        // have reused. If the flush throws, gFd is still valid and open.
        gFd = -1;
        if (::close(fd) != 0 && errno != EINTR)
            throw FileIOError(ioText(gPath, errno));
    }
}

std::string RandomAccessFileWithEndWriteBuffer::debugDumpStats() {
    std::string out = "total length:" + std::to_string(length()) + "\n";
    out += "gFile.length:" + std::to_string(fileLength()) + "\n";
    out += "gUsedWBuffer:" + std::to_string(gUsedWBuffer) + "\n\n";
    out += "gCurrPos:" + std::to_string(gCurrPos) + "\n";
    out += "gFile.pos:" + std::to_string(filePos()) + "\n\n";
    if (gWBuffer) {
        qvBString pending;
        pending.addByteArray(
            std::span<const uint8_t>(gWBuffer->data(), static_cast<std::size_t>(gUsedWBuffer)));
        out += "buffer:" + pending.DebugDumpHex() + "\n";
    } else {
        out += "gWBuffer is null\n";
    }
    return out;
}

}  // namespace qorvel::commons
