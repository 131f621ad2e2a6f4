#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace norvane::client {

// The socket thread's receive buffer: bytes are read into its free space and cut into whole
// frames. The buffer starts at 256 bytes, doubles when fewer than 10 bytes are free (up to
// 10 MiB), grows to exactly a known frame's length when that does not fit, and never shrinks.
// A frame's length, once found, is kept until the frame is handed over. Consumed bytes are
// moved out once per read, not once per frame.
class FrameCutter {
public:
    // Small at first (most frames are short); doubled while fewer than 10 bytes are free.
    static constexpr int32_t grdBufDefaultSize = 256;
    static constexpr int32_t ENLARGEBUFFERONFREESPACEBELOWBYTES = 10;
    // Caps on what a peer can make the client allocate (the service's limits).
    static constexpr int32_t MAXREADBUFFERSIZE = 10485760;
    static constexpr int32_t MAXVALIDOSTRELPACKETSIZE = 1048576;
    static constexpr int32_t MIN_BYTES_TO_FIND_OSTREL_PACKET_SIZE = 1;
    // The longest header a frame can have: a 64-bit type varint (10 bytes), the node type byte
    // and a 4-byte length. A longer run without a complete header is malformed.
    static constexpr int32_t kMaxHeaderBytes = 15;

    FrameCutter();

    // Forget buffered bytes (a new connection); the buffer keeps its size.
    void reset() noexcept;

    // Makes room (doubling when fewer than 10 bytes are free) and returns the free space.
    // VelmorPacketTooLargeException when no byte is free.
    std::span<uint8_t> prepareRead();
    // n bytes were read into the space prepareRead returned.
    void commit(size_t n) noexcept { grdBufSize += static_cast<int32_t>(n); }

    // Hands every complete frame, in order, to deliver(std::vector<uint8_t>&&), which returns
    // false to stop early. Malformed or oversized headers raise MalformedPacketException.
    template <class Deliver>
    void cutFrames(Deliver&& deliver);

    // The frame length at the head: cached, or asked of the length routine and cached; -1 while
    // more bytes are needed.
    int32_t findOstrelSize_CachedOrLive();
    // The same without the cache.
    int32_t findOstrelSize() const;

    int32_t bufferLength() const noexcept { return capacity; }
    int32_t validBytes() const noexcept { return grdBufSize; }
    int32_t cachedSize() const noexcept { return gCached_OstrelSize; }

private:
    void compact() noexcept;
    void ensureBufferSpaceAtLeast(int32_t n);
    void reallocate(int32_t newLength);

    std::unique_ptr<uint8_t[]> grdBuf;
    int32_t capacity;
    int32_t head = 0;        // first unconsumed byte; 0 between reads
    int32_t grdBufSize = 0;  // valid bytes from head
    int32_t gCached_OstrelSize = -1;
};

template <class Deliver>
void FrameCutter::cutFrames(Deliver&& deliver) {
    try {
        while (grdBufSize > 0) {
            int32_t n = findOstrelSize_CachedOrLive();
            if (n == -1)
                break;
            if (grdBufSize < n) {
                compact();
                ensureBufferSpaceAtLeast(n);
                return;
            }
            std::vector<uint8_t> frame(grdBuf.get() + head, grdBuf.get() + head + n);
            head += n;
            grdBufSize -= n;
            gCached_OstrelSize = -1;
            if (!deliver(std::move(frame)))
                break;
        }
    } catch (...) {
        compact();
        throw;
    }
    compact();
}

}  // namespace norvane::client
