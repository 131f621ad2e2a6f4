#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "utils/DataFormatException.h"
#include "utils/NoMoreDataException.h"

namespace norvane::utils {

// Reads typed values from a byte array at a moving position. The reader refers to the caller's
// bytes (it never copies or writes them); they must outlive the reader and its sub-readers.
// A failed read leaves the position where it was.
class ByteArrayDataReader {
public:
    explicit ByteArrayDataReader(std::span<const uint8_t> bytes);
    // A slice: position = offset, end = min(offset + length, array length).
    ByteArrayDataReader(std::span<const uint8_t> bytes, int32_t offset, int32_t length);

    int32_t getPos() const { return pos_; }
    // The end index within the array (not the number of bytes left).
    int32_t size() const { return end_; }
    bool empty() const { return pos_ >= end_; }
    // Bytes left to read.
    int32_t remaining() const { return pos_ < end_ ? end_ - pos_ : 0; }

    // A sub-reader over the next n bytes of the same array; this reader moves past them.
    ByteArrayDataReader getDataReader(int32_t n);
    // Advances by min(n, bytes left), by 0 for a negative n; returns how far it advanced.
    int64_t skip(int64_t n);

    void readBytes(std::span<uint8_t> into);
    std::vector<uint8_t> readBytes(int32_t n);
    // The next n bytes without copying them (a view into the shared array).
    std::span<const uint8_t> readView(int32_t n);

    int8_t readByte() {
        need(1);
        return static_cast<int8_t>(array_[pos_++]);
    }
    int32_t readIntBE();
    int32_t readIntLE();
    int64_t readLongBE();
    int64_t readLongLE();
    float readFloatLE();
    double readDoubleLE();

    // Collects the 7-bit groups of one varint into groups (at most groups.size() bytes); returns
    // the number of bytes taken.
    int32_t fetchVar(std::span<uint8_t> groups);

    int32_t readVarIntLE() {
        if (pos_ < end_ && array_[pos_] < 0x80)
            return array_[pos_++];
        return static_cast<int32_t>(readVarSlow<5>());
    }
    int64_t readVarLongLE() {
        if (pos_ < end_ && array_[pos_] < 0x80)
            return array_[pos_++];
        return static_cast<int64_t>(readVarSlow<10>());
    }
    int32_t readVarZIntLE() {
        uint32_t u = static_cast<uint32_t>(readVarIntLE());
        return static_cast<int32_t>((u >> 1) ^ (0u - (u & 1u)));
    }
    int64_t readVarZLongLE() {
        uint64_t u = static_cast<uint64_t>(readVarLongLE());
        return static_cast<int64_t>((u >> 1) ^ (0ull - (u & 1ull)));
    }

private:
    void need(int32_t n) const {
        if (n < 0 || remaining() < n)
            throw NoMoreDataException();
    }
    // Same result as fetchVar followed by folding the groups, highest first.
    template <int MaxBytes>
    uint64_t readVarSlow() {
        const uint8_t* p = array_ + pos_;
        const int32_t avail = remaining();
        const int limit = avail >= MaxBytes ? MaxBytes : avail;
        uint64_t value = 0;
        for (int i = 0; i < limit; ++i) {
            uint8_t b = p[i];
            value |= uint64_t{b & 0x7Fu} << (7 * i);
            if ((b & 0x80) == 0) {
                pos_ += i + 1;
                return value;
            }
        }
        throw DataFormatException();
    }

    const uint8_t* array_;
    int32_t arrayLen_;
    int32_t pos_;
    int32_t end_;
};

}  // namespace norvane::utils
