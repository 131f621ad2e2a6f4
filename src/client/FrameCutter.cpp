/*
 * Manages the buffer between socket reads and whole frames: prepareRead offers free space, commit
 * counts what arrived, and cutFrames asks for the length of the frame at head. The valid bytes are
 * the grdBufSize bytes starting at head, and a cached size of -1 means the length is not known
 * yet. No lock is taken, so calls must not overlap.
 */
#include "client/FrameCutter.h"

#include <algorithm>
#include <string>

#include "client/VelmorException.h"
#include "ostrel/OstrelTool.h"

namespace norvane::client {

FrameCutter::FrameCutter() : grdBuf(new uint8_t[grdBufDefaultSize]), capacity(grdBufDefaultSize) {}

void FrameCutter::reset() noexcept {
    head = 0;
    grdBufSize = 0;
    // A length left over from the old connection would cut the first frame of the new one in the
    // wrong place.
    gCached_OstrelSize = -1;
}

void FrameCutter::reallocate(int32_t newLength) {
    if (newLength > MAXREADBUFFERSIZE)
        throw VelmorPacketTooLargeException("Too large a buffer requested:" +
                                            std::to_string(newLength));
    // Allocated before any member changes, so a failed allocation leaves the buffered bytes as
    // they were.
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[static_cast<size_t>(newLength)]);
    if (grdBufSize > 0)
        std::memcpy(bigger.get(), grdBuf.get() + head, grdBufSize);
    grdBuf = std::move(bigger);
    capacity = newLength;
    head = 0;
}

void FrameCutter::compact() noexcept {
    if (head == 0)
        return;
    // Source and target can overlap, hence memmove; reallocate copies between two separate blocks
    // and can use memcpy.
    if (grdBufSize > 0)
        std::memmove(grdBuf.get(), grdBuf.get() + head, grdBufSize);
    head = 0;
}

void FrameCutter::ensureBufferSpaceAtLeast(int32_t n) {
    if (capacity < n)
        reallocate(n);
}

std::span<uint8_t> FrameCutter::prepareRead() {
    compact();
    int32_t free = capacity - grdBufSize;
    // With 250 of 256 bytes filled, 6 are free, so the capacity becomes 512 and 262 are free. At
    // the 10485760 cap the size stays put, and even a single free byte is still offered.
    if (free < ENLARGEBUFFERONFREESPACEBELOWBYTES) {
        int32_t newLength = static_cast<int32_t>(
            std::min<int64_t>(2 * static_cast<int64_t>(capacity), MAXREADBUFFERSIZE));
        if (newLength > capacity)
            reallocate(newLength);
    }
    free = capacity - grdBufSize;
    if (free <= 0)
        throw VelmorPacketTooLargeException("No free space to read from socket." +
                                            std::to_string(capacity) + "," +
                                            std::to_string(grdBufSize));
    return {grdBuf.get() + grdBufSize, static_cast<size_t>(free)};
}

int32_t FrameCutter::findOstrelSize() const {
    if (grdBufSize < MIN_BYTES_TO_FIND_OSTREL_PACKET_SIZE)
        return -1;
    // Only the header is looked at, so a long run of header bytes costs nothing per read.
    int32_t probe = std::min(grdBufSize, kMaxHeaderBytes);
    int32_t r = ostrel::OstrelTool::packetSize(
        std::span<const uint8_t>(grdBuf.get() + head, static_cast<size_t>(probe)), probe);
    if (r == -2)
        throw MalformedPacketException("Malformed ostrel packet");
    if (r == -1) {
        // With 15 bytes in hand any valid header would be complete, so "need more" now means
        // malformed. With fewer, the caller waits for the next read.
        if (grdBufSize >= kMaxHeaderBytes)
            throw MalformedPacketException("Malformed ostrel packet");
        return -1;
    }
    if (r < 0)
        throw MalformedPacketException("Ostrel tool returned size " + std::to_string(r));
    if (r > MAXVALIDOSTRELPACKETSIZE)
        throw MalformedPacketException("Ostrel tool returned size " + std::to_string(r) +
                                       " which is too large");
    return r;
}

int32_t FrameCutter::findOstrelSize_CachedOrLive() {
    if (gCached_OstrelSize != -1)
        return gCached_OstrelSize;
    int32_t r = findOstrelSize();
    // An unknown length is not cached, so the question is asked again after more bytes arrive.
    if (r != -1)
        gCached_OstrelSize = r;
    return r;
}

}  // namespace norvane::client
