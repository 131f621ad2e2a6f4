/*
 * Decodes integers, floats and raw runs from borrowed bytes while moving a position forward.
 * Fixed-size reads check the remaining length first and move pos_ only after that, which is what
 * keeps a failed read from consuming anything. Sub-readers share the array and its indices with
 * their parent.
 */
#include "utils/ByteArrayDataReader.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>

namespace norvane::utils {

namespace {

// Positions are int32_t, so an array they could not index is refused.
int32_t checkedLength(std::span<const uint8_t> bytes) {
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("byte array too large");
    return static_cast<int32_t>(bytes.size());
}

}  // namespace

ByteArrayDataReader::ByteArrayDataReader(std::span<const uint8_t> bytes)
    : array_(bytes.data()), arrayLen_(checkedLength(bytes)), pos_(0), end_(arrayLen_) {}

// An offset past the array is accepted and leaves nothing to read. For 10 bytes, offset 8 and
// length 5 give an end of 10, so two bytes remain.
ByteArrayDataReader::ByteArrayDataReader(std::span<const uint8_t> bytes, int32_t offset,
                                         int32_t length)
    : array_(bytes.data()), arrayLen_(checkedLength(bytes)), pos_(offset), end_(0) {
    if (offset < 0 || length < 0)
        throw std::out_of_range("ByteArrayDataReader: negative offset or length");
    // Added in 64 bits because offset + length may exceed int32_t.
    end_ = static_cast<int32_t>(std::min<int64_t>(int64_t{offset} + length, arrayLen_));
}

// The copy keeps absolute positions: taken at position 6 with n = 4, the sub-reader starts at 6,
// not 0, and ends at 10, where this reader continues.
ByteArrayDataReader ByteArrayDataReader::getDataReader(int32_t n) {
    need(n);
    ByteArrayDataReader sub(*this);
    sub.end_ = pos_ + n;
    pos_ += n;
    return sub;
}

int64_t ByteArrayDataReader::skip(int64_t n) {
    if (n <= 0)
        return 0;
    int32_t step = static_cast<int32_t>(std::min<int64_t>(n, remaining()));
    pos_ += step;
    return step;
}

void ByteArrayDataReader::readBytes(std::span<uint8_t> into) {
    if (into.size() > static_cast<size_t>(remaining()))
        throw NoMoreDataException();
    if (!into.empty())
        std::memcpy(into.data(), array_ + pos_, into.size());
    pos_ += static_cast<int32_t>(into.size());
}

std::vector<uint8_t> ByteArrayDataReader::readBytes(int32_t n) {
    auto view = readView(n);
    return std::vector<uint8_t>(view.begin(), view.end());
}

std::span<const uint8_t> ByteArrayDataReader::readView(int32_t n) {
    need(n);
    std::span<const uint8_t> view(array_ + pos_, static_cast<size_t>(n));
    pos_ += n;
    return view;
}

int32_t ByteArrayDataReader::readIntBE() {
    need(4);
    const uint8_t* p = array_ + pos_;
    // Each byte is widened to unsigned before shifting; a promoted int would have its sign bit hit
    // by values from 0x80 up.
    uint32_t v = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    pos_ += 4;
    return static_cast<int32_t>(v);
}

int32_t ByteArrayDataReader::readIntLE() {
    need(4);
    const uint8_t* p = array_ + pos_;
    uint32_t v = (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    pos_ += 4;
    return static_cast<int32_t>(v);
}

int64_t ByteArrayDataReader::readLongBE() {
    need(8);
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | array_[pos_ + i];
    pos_ += 8;
    return static_cast<int64_t>(v);
}

int64_t ByteArrayDataReader::readLongLE() {
    need(8);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | array_[pos_ + i];
    pos_ += 8;
    return static_cast<int64_t>(v);
}

float ByteArrayDataReader::readFloatLE() {
    return std::bit_cast<float>(readIntLE());
}

double ByteArrayDataReader::readDoubleLE() {
    return std::bit_cast<double>(readLongLE());
}

// Stores the groups lowest first with the continuation bit removed: AC 02 gives 2C and 02, meaning
// 44 + 2 * 128 = 300.
int32_t ByteArrayDataReader::fetchVar(std::span<uint8_t> groups) {
    const int32_t limit = static_cast<int32_t>(std::min<size_t>(groups.size(), 64));
    int32_t i = 0;
    while (i < limit && pos_ + i < end_) {
        uint8_t b = array_[pos_ + i];
        groups[static_cast<size_t>(i)] = b & 0x7F;
        ++i;
        if ((b & 0x80) == 0) {
            pos_ += i;
            return i;
        }
    }
    // Reached when no final byte appears within the limit or before the end, so a truncated varint
    // raises DataFormatException, not NoMoreDataException.
    throw DataFormatException();
}

}  // namespace norvane::utils
