#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace norvane::ostrel {
class OstrelEncoder;
}

namespace norvane::utils {

// Appends typed values to an owned, growable byte buffer; can insert bytes in front of what it
// already holds.
class ByteArrayDataWriter {
public:
    ByteArrayDataWriter();
    ByteArrayDataWriter(const ByteArrayDataWriter&) = delete;
    ByteArrayDataWriter& operator=(const ByteArrayDataWriter&) = delete;

    void write(std::span<const uint8_t> bytes) { writeBytes(bytes); }
    void writeBytes(std::span<const uint8_t> bytes) {
        if (bytes.size() > static_cast<size_t>(cap_ - count_))
            return writeGrowing(bytes);
        if (bytes.empty())
            return;
        std::memcpy(buf_ + count_, bytes.data(), bytes.size());
        count_ += static_cast<int32_t>(bytes.size());
    }
    void writeByte(int b) { *grab(1) = static_cast<uint8_t>(b); }
    void writeIntBE(int32_t v);
    void writeIntLE(int32_t v);
    void writeLongBE(int64_t v);
    void writeLongLE(int64_t v);
    void writeFloatBE(float f);
    void writeFloatLE(float f);
    void writeDoubleLE(double d);

    // Appends groups[0..n) as varint bytes, setting the continuation bit on all but the last (in
    // the caller's array too). n beyond the array is an index error, raised before appending.
    void writeVarData(std::span<uint8_t> groups, int32_t n);

    void writeVarIntLE(int32_t v) { writeVarU64(static_cast<uint32_t>(v)); }
    void writeVarLongLE(int64_t v) { writeVarU64(static_cast<uint64_t>(v)); }
    void writeVarZIntLE(int32_t v) {
        writeVarU64((static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31));
    }
    void writeVarZLongLE(int64_t v) {
        writeVarU64((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
    }

    // Inserts the bytes at offset (0..size); std::invalid_argument outside that range.
    void insert(int32_t offset, std::span<const uint8_t> bytes);

    int32_t size() const { return count_; }
    std::vector<uint8_t> toBytes() const { return std::vector<uint8_t>(buf_, buf_ + count_); }
    // The bytes written so far, without copying (valid until the next write).
    std::span<const uint8_t> view() const { return {buf_, static_cast<size_t>(count_)}; }

private:
    friend class ostrel::OstrelEncoder;

    // The bytes written, handed over without a copy when they are on the heap; the writer is empty
    // afterwards.
    std::vector<uint8_t> takeBytes();

    // Free bytes kept in front of the content: a header inserted near the front (an element's tag,
    // code and length, at most 20 bytes) goes there instead of moving the content up.
    static constexpr int32_t kFront = 24;
    static constexpr int32_t kInitial = 32;

    // Room for n more bytes at the end; returns where they go and counts them as written.
    uint8_t* grab(size_t n) {
        if (n > static_cast<size_t>(cap_ - count_))
            grow(n);
        uint8_t* p = buf_ + count_;
        count_ += static_cast<int32_t>(n);
        return p;
    }
    // Makes room for n more bytes; returns the former heap buffer (the caller may still be reading
    // from it).
    std::vector<uint8_t> grow(size_t n);
    void writeGrowing(std::span<const uint8_t> bytes);
    void writeVarU64(uint64_t v) {
        if (cap_ - count_ < 10)
            grow(10);
        uint8_t* const start = buf_ + count_;
        uint8_t* p = start;
        while (v >= 0x80) {
            *p++ = static_cast<uint8_t>(v | 0x80);
            v >>= 7;
        }
        *p++ = static_cast<uint8_t>(v);
        count_ += static_cast<int32_t>(p - start);
    }

    std::vector<uint8_t> heap_;  // empty while the bytes fit in small_
    uint8_t* buf_;               // the content
    int32_t cap_;                // room from buf_ on
    int32_t count_;
    int32_t front_;  // free bytes in front of buf_
    alignas(8) uint8_t small_[kFront + kInitial];
};

}  // namespace norvane::utils
