/*
 * Builds a byte sequence that starts in small_ and moves to heap_ once it outgrows that. Free room
 * is kept in front of the content so that an insertion near the start can shift the few bytes
 * before it rather than the many after. buf_ points at the first content byte, cap_ is counted
 * from there, and front_ is the free room before it; these must change together.
 */
#include "utils/ByteArrayDataWriter.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace norvane::utils {

ByteArrayDataWriter::ByteArrayDataWriter()
    : buf_(small_ + kFront), cap_(kInitial), count_(0), front_(kFront) {}

// Returns the former heap storage instead of freeing it, so a caller whose source bytes lie there
// can still copy them.
std::vector<uint8_t> ByteArrayDataWriter::grow(size_t n) {
    const size_t limit = static_cast<size_t>(std::numeric_limits<int32_t>::max()) - kFront;
    size_t needed = static_cast<size_t>(count_) + n;
    // n is tested by itself as well, since a huge n could wrap the sum to a small number.
    if (n > limit || needed > limit)
        throw std::length_error("ByteArrayDataWriter: too large");
    // At least twice as large; a large append gets some room after it as well.
    size_t cap = std::min(
        limit, std::max({needed + needed / 2, static_cast<size_t>(cap_) * 2, size_t{256}}));
    // For example, count_ 1000, cap_ 1024 and n 2000 need 3000 bytes, and cap becomes max(4500,
    // 2048, 256) = 4500.
    std::vector<uint8_t> bigger(kFront + cap);
    if (count_ > 0)
        std::memcpy(bigger.data() + kFront, buf_, static_cast<size_t>(count_));
    heap_.swap(bigger);
    buf_ = heap_.data() + kFront;
    cap_ = static_cast<int32_t>(cap);
    front_ = kFront;
    return bigger;
}

std::vector<uint8_t> ByteArrayDataWriter::takeBytes() {
    if (heap_.empty())
        return toBytes();
    const size_t at = static_cast<size_t>(buf_ - heap_.data());
    // Closes the front gap, because the returned vector must begin with the content. The storage
    // is then handed over without a new allocation.
    if (at > 0 && count_ > 0)
        std::memmove(heap_.data(), buf_, static_cast<size_t>(count_));
    heap_.resize(static_cast<size_t>(count_));
    std::vector<uint8_t> out = std::move(heap_);
    // An empty heap_ is the sign that small_ is in use, so it is reset explicitly along with the
    // pointers and counters.
    heap_ = std::vector<uint8_t>();
    buf_ = small_ + kFront;
    cap_ = kInitial;
    count_ = 0;
    front_ = kFront;
    return out;
}

void ByteArrayDataWriter::writeGrowing(std::span<const uint8_t> bytes) {
    auto former = grow(bytes.size());  // bytes may lie in it
    std::memcpy(buf_ + count_, bytes.data(), bytes.size());
    count_ += static_cast<int32_t>(bytes.size());
}

void ByteArrayDataWriter::writeIntBE(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    uint8_t* p = grab(4);
    for (int i = 3; i >= 0; --i, u >>= 8)
        p[i] = static_cast<uint8_t>(u);
}

void ByteArrayDataWriter::writeIntLE(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    uint8_t* p = grab(4);
    for (int i = 0; i < 4; ++i, u >>= 8)
        p[i] = static_cast<uint8_t>(u);
}

void ByteArrayDataWriter::writeLongBE(int64_t v) {
    uint64_t u = static_cast<uint64_t>(v);
    uint8_t* p = grab(8);
    for (int i = 7; i >= 0; --i, u >>= 8)
        p[i] = static_cast<uint8_t>(u);
}

void ByteArrayDataWriter::writeLongLE(int64_t v) {
    uint64_t u = static_cast<uint64_t>(v);
    uint8_t* p = grab(8);
    for (int i = 0; i < 8; ++i, u >>= 8)
        p[i] = static_cast<uint8_t>(u);
}

void ByteArrayDataWriter::writeFloatBE(float f) {
    writeIntBE(std::bit_cast<int32_t>(f));
}
void ByteArrayDataWriter::writeFloatLE(float f) {
    writeIntLE(std::bit_cast<int32_t>(f));
}
void ByteArrayDataWriter::writeDoubleLE(double d) {
    writeLongLE(std::bit_cast<int64_t>(d));
}

// Expects 7-bit groups, lowest first, and marks all but the last as continued: 2C 02 goes out as
// AC 02. The marks are set in the caller's own array.
void ByteArrayDataWriter::writeVarData(std::span<uint8_t> groups, int32_t n) {
    if (n < 0 || static_cast<size_t>(n) > groups.size())
        throw std::out_of_range("writeVarData: index out of range");
    for (int32_t i = 0; i + 1 < n; ++i)
        groups[static_cast<size_t>(i)] |= 0x80;
    writeBytes(groups.first(static_cast<size_t>(n)));
}

void ByteArrayDataWriter::insert(int32_t offset, std::span<const uint8_t> bytes) {
    if (offset < 0 || offset > count_)
        throw std::invalid_argument("");
    if (bytes.empty())
        return;
    // Tests for overlap with the whole storage, free room included. Integers are compared because
    // ordering pointers into unrelated arrays is unspecified.
    const auto from = reinterpret_cast<uintptr_t>(bytes.data());
    if (from + bytes.size() > reinterpret_cast<uintptr_t>(buf_ - front_) &&
        from < reinterpret_cast<uintptr_t>(buf_ + cap_)) {
        // Our own bytes: copy them before anything moves.
        std::vector<uint8_t> copy(bytes.begin(), bytes.end());
        // Recurses once at most: the copy lies outside this storage.
        insert(offset, copy);
        return;
    }
    const size_t k = bytes.size();
    const size_t before = static_cast<size_t>(offset), after = static_cast<size_t>(count_ - offset);
    if (k <= static_cast<size_t>(front_) && before <= after) {
        // Fewer bytes in front of the offset: move those down into the free room.
        if (before > 0)
            std::memmove(buf_ - k, buf_, before);
        // Inserting 3 bytes at offset 2 of 10 moves just two bytes down. Room passes from front_
        // to cap_, so the end of the storage stays where it was.
        buf_ -= k;
        front_ -= static_cast<int32_t>(k);
        cap_ += static_cast<int32_t>(k);
        count_ += static_cast<int32_t>(k);
    } else {
        grab(k);
        if (after > 0)
            std::memmove(buf_ + offset + k, buf_ + offset, after);
    }
    // In both branches the gap starts here, since the first one has already lowered buf_ by k.
    std::memcpy(buf_ + offset, bytes.data(), k);
}

}  // namespace norvane::utils
